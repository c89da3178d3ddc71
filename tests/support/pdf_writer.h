#pragma once
// Writes small, valid PDF files for the tests: pages of text lines at given
// positions in the standard Helvetica font, an optional Info Title, an
// optional outline, and optionally an encryption dictionary whose password
// nobody knows (a locked file).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velq::test {

struct PdfTextLine {
  std::string text;  // UTF-8; characters outside WinAnsi are written as '?'
  double x = 72;
  double y = 720;
  double size = 12;
  bool rotated = false;  // runs bottom to top, like an arXiv margin banner
};

struct PdfPageSpec {
  std::vector<PdfTextLine> lines;  // none: a page without a text layer
};

struct PdfSpec {
  std::vector<PdfPageSpec> pages;
  std::optional<std::string> title;  // the Info dictionary's Title, UTF-8
  std::vector<std::string> outline;  // top-level outline entries, in order
  bool locked = false;               // encrypted; no password opens it
};

// A page whose lines run top-down from y = 720, one line every 1.5 sizes.
PdfPageSpec page_of_lines(const std::vector<std::string>& lines, double size = 12);

// The bytes of a complete PDF file.
std::string build_pdf(const PdfSpec& spec);

// A document of pages built with page_of_lines, nothing else.
std::string build_pdf_of_pages(const std::vector<std::vector<std::string>>& pages);

// A document of page_count pages that all draw one content stream (a page
// built with page_of_lines): a small file that holds a great deal of text.
std::string build_pdf_of_shared_page(const std::vector<std::string>& lines, int page_count, double size = 12);
// One page whose one content stream, compressed with Flate, shows about
// text_bytes of text in short words: a file of about a thousandth of that
// size, which the PDF library lays out into far more memory than text.
std::string build_inflating_pdf(uint64_t text_bytes);

// The PDF with its first stream's /Length 40 bytes too long: the library
// complains about it and still reads the page.
std::string with_overlong_stream(std::string pdf);

// One page that draws a form which draws the next form `draws` times, depth
// forms deep, the last one drawing a line of text: a file of a few KB whose
// page costs the PDF library draws^depth text draws (minutes and gigabytes
// from depth 6 with 10 draws).
std::string build_nested_form_pdf(int depth, int draws);

}  // namespace velq::test
