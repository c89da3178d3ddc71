/*
 * Builds small PDF files in memory for tests: ordinary text pages with an optional outline, title
 * and lock, many pages sharing one content stream, a heavily compressed text stream, a stream with
 * a wrong length, and nested form objects. Every builder goes through ObjectWriter, which numbers
 * objects in the order added, lets an object be reserved empty and filled in later by id, and
 * writes the header, objects, cross-reference table and trailer in one pass. Each builder reserves
 * the catalog first, as object 1, because the trailer always names object 1 as the root. Text is
 * drawn with one Helvetica font in WinAnsi encoding, so page strings are converted to that byte
 * set.
 */
#include "support/pdf_writer.h"

#include <zlib.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <utility>

#include "common/text_util.h"

namespace velq::test {
namespace {

// Code points of the WinAnsi bytes 0x80-0x9F; the rest of Latin-1 maps to
// itself.
const std::map<char32_t, unsigned char>& win_ansi_specials() {
  static const std::map<char32_t, unsigned char> table = {
      {0x20AC, 0x80}, {0x201A, 0x82}, {0x0192, 0x83}, {0x201E, 0x84}, {0x2026, 0x85}, {0x2020, 0x86}, {0x2021, 0x87},
      {0x02C6, 0x88}, {0x2030, 0x89}, {0x0160, 0x8A}, {0x2039, 0x8B}, {0x0152, 0x8C}, {0x017D, 0x8E}, {0x2018, 0x91},
      {0x2019, 0x92}, {0x201C, 0x93}, {0x201D, 0x94}, {0x2022, 0x95}, {0x2013, 0x96}, {0x2014, 0x97}, {0x02DC, 0x98},
      {0x2122, 0x99}, {0x0161, 0x9A}, {0x203A, 0x9B}, {0x0153, 0x9C}, {0x017E, 0x9E}, {0x0178, 0x9F}};
  return table;
}

// A PDF literal string in WinAnsi bytes.
std::string literal_string(const std::string& utf8) {
  std::string out = "(";
  // Each code point becomes one byte: ASCII and 0xA0-0xFF pass through, the listed specials take
  // their table byte, and anything else, code points 0x80-0x9F included, becomes '?'.
  for (wchar_t w : Utf8ToWide(utf8)) {
    auto cp = static_cast<char32_t>(w);
    unsigned char byte = '?';
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
      byte = static_cast<unsigned char>(cp);
    } else if (auto it = win_ansi_specials().find(cp); it != win_ansi_specials().end()) {
      byte = it->second;
    }
    // Parentheses and backslash are escaped as literal string syntax requires; other bytes, line
    // breaks included, go in unchanged.
    if (byte == '(' || byte == ')' || byte == '\\') out.push_back('\\');
    out.push_back(static_cast<char>(byte));
  }
  out.push_back(')');
  return out;
}

// A PDF hex string in UTF-16BE with its byte order mark: any text survives.
std::string utf16_hex_string(const std::string& utf8) {
  std::string out = "<FEFF";
  char buf[8];
  auto put_unit = [&](unsigned unit) {
    std::snprintf(buf, sizeof buf, "%04X", unit);
    out += buf;
  };
  for (wchar_t w : Utf8ToWide(utf8)) {
    auto cp = static_cast<char32_t>(w);
    // Example: U+1F600 less 0x10000 is 0xF600, which gives the surrogate units D83D and DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      put_unit(0xD800 + (cp >> 10));
      put_unit(0xDC00 + (cp & 0x3FF));
    } else {
      put_unit(cp);
    }
  }
  out.push_back('>');
  return out;
}

std::string number(double v) {
  // Default stream formatting: 12 prints as "12", 10.5 as "10.5", with at most six significant
  // digits.
  std::ostringstream s;
  s << v;
  return s.str();
}

std::string content_stream(const PdfPageSpec& page) {
  std::string ops;
  for (const PdfTextLine& line : page.lines) {
    // Each line is its own text object with an absolute text matrix; the rotated matrix turns text
    // a quarter turn counter-clockwise, so it runs up the page from (x, y).
    std::string matrix = line.rotated ? "0 1 -1 0 " : "1 0 0 1 ";
    ops += "BT /F1 " + number(line.size) + " Tf " + matrix + number(line.x) + " " + number(line.y) + " Tm " +
           literal_string(line.text) + " Tj ET\n";
  }
  // A drawn frame, so that a page without text still has content.
  if (page.lines.empty()) ops = "72 72 m 540 720 l S\n";
  return ops;
}

// Collects numbered objects and writes them with a cross-reference table.
class ObjectWriter {
 public:
  // Ids are one-based and equal the count after the push, which matches the order finish writes
  // them in.
  int add(std::string body) {
    bodies_.push_back(std::move(body));
    return static_cast<int>(bodies_.size());
  }
  // Fills a reserved id in place, so references made before it was filled stay valid.
  void set(int id, std::string body) { bodies_[id - 1] = std::move(body); }
  int next_id() const { return static_cast<int>(bodies_.size()) + 1; }

  std::string finish(const std::string& trailer_extra) const {
    std::string out = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < bodies_.size(); ++i) {
      // Each offset is taken before its object is written, so each cross-reference entry points at
      // its "N 0 obj" line.
      offsets.push_back(out.size());
      out += std::to_string(i + 1) + " 0 obj\n" + bodies_[i] + "\nendobj\n";
    }
    size_t xref = out.size();
    out += "xref\n0 " + std::to_string(bodies_.size() + 1) + "\n0000000000 65535 f \n";
    char buf[32];
    for (size_t off : offsets) {
      // Each entry is exactly 20 bytes (ten-digit offset, five-digit generation, type, space and
      // newline), the fixed width the xref format requires; the leading "0000000000 65535 f" entry
      // heads the free list.
      std::snprintf(buf, sizeof buf, "%010zu 00000 n \n", off);
      out += buf;
    }
    out += "trailer\n<< /Size " + std::to_string(bodies_.size() + 1) + " /Root 1 0 R" + trailer_extra +
           " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return out;
  }

 private:
  std::vector<std::string> bodies_;
};

// Example: ref(3) gives "3 0 R".
std::string ref(int id) { return std::to_string(id) + " 0 R"; }

// Outline items chained as siblings under one root; returns the root's id.
int add_outline(ObjectWriter& w, const std::vector<std::string>& titles, int first_page) {
  // The root is reserved first so its items get consecutive ids, letting Prev and Next be written
  // as id-1 and id+1 before those objects exist. Example: three titles after root 9 become items
  // 10, 11 and 12, and item 11 has Prev 10 and Next 12.
  int root = w.add("");
  int first = w.next_id();
  int count = static_cast<int>(titles.size());
  for (int i = 0; i < count; ++i) {
    int id = first + i;
    std::string body =
        "<< /Title " + utf16_hex_string(titles[i]) + " /Parent " + ref(root) + " /Dest [" + ref(first_page) + " /Fit]";
    if (i > 0) body += " /Prev " + ref(id - 1);
    if (i + 1 < count) body += " /Next " + ref(id + 1);
    w.add(body + " >>");
  }
  w.set(root, "<< /Type /Outlines /First " + ref(first) + " /Last " + ref(first + count - 1) + " /Count " +
                  std::to_string(count) + " >>");
  return root;
}

}  // namespace

PdfPageSpec page_of_lines(const std::vector<std::string>& lines, double size) {
  PdfPageSpec page;
  double y = 720;
  for (const std::string& text : lines) {
    // Lines start at x=72, y=720 and step down by 1.5 times the size; with size 12 they sit at
    // 720, 702, 684.
    page.lines.push_back({text, 72, y, size, false});
    y -= size * 1.5;
  }
  return page;
}

std::string build_pdf(const PdfSpec& spec) {
  ObjectWriter w;
  // The catalog and page tree are reserved so page objects can name the tree as Parent before its
  // Kids list is known.
  int catalog = w.add("");
  int pages = w.add("");
  int font = w.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  std::string kids;
  int first_page = 0;
  for (const PdfPageSpec& page : spec.pages) {
    std::string ops = content_stream(page);
    int content = w.add("<< /Length " + std::to_string(ops.size()) + " >>\nstream\n" + ops + "endstream");
    int id = w.add("<< /Type /Page /Parent " + ref(pages) + " /MediaBox [0 0 612 792] /Resources << /Font << /F1 " +
                   ref(font) + " >> >> /Contents " + ref(content) + " >>");
    // Used as the outline destination; it stays 0 when there are no pages, and then no outline is
    // written.
    if (!first_page) first_page = id;
    kids += ref(id) + " ";
  }
  w.set(pages, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(spec.pages.size()) + " >>");

  std::string catalog_body = "<< /Type /Catalog /Pages " + ref(pages);
  if (!spec.outline.empty() && first_page)
    catalog_body += " /Outlines " + ref(add_outline(w, spec.outline, first_page)) + " /PageMode /UseOutlines";
  w.set(catalog, catalog_body + " >>");

  std::string trailer;
  // The Info object is added after the pages and outline items, so it takes the next free id.
  if (spec.title) trailer += " /Info " + ref(w.add("<< /Title " + utf16_hex_string(*spec.title) + " >>"));
  const std::string id = "<00112233445566778899AABBCCDDEEFF>";
  trailer += " /ID [" + id + " " + id + "]";
  if (spec.locked) {
    // Revision 2 (40-bit RC4). O and U are not derived from any password, so
    // neither the empty password nor any other one opens the file.
    const std::string o = "<" + std::string(64, 'A') + ">";
    const std::string u = "<" + std::string(64, '5') + ">";
    trailer += " /Encrypt " + ref(w.add("<< /Filter /Standard /V 1 /R 2 /O " + o + " /U " + u + " /P -44 >>"));
  }
  return w.finish(trailer);
}

std::string build_pdf_of_pages(const std::vector<std::vector<std::string>>& pages) {
  PdfSpec spec;
  // One page per inner vector, each laid out by page_of_lines with its default size.
  for (const auto& lines : pages) spec.pages.push_back(page_of_lines(lines));
  return build_pdf(spec);
}

std::string build_pdf_of_shared_page(const std::vector<std::string>& lines, int page_count, double size) {
  ObjectWriter w;
  int catalog = w.add("");
  int pages = w.add("");
  int font = w.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  // All page_count pages point at this one content object, so the file stays small however many
  // pages it declares, and every page yields the same text.
  std::string ops = content_stream(page_of_lines(lines, size));
  int content = w.add("<< /Length " + std::to_string(ops.size()) + " >>\nstream\n" + ops + "endstream");
  std::string kids;
  for (int i = 0; i < page_count; ++i) {
    int id = w.add("<< /Type /Page /Parent " + ref(pages) + " /MediaBox [0 0 612 792] /Resources << /Font << /F1 " +
                   ref(font) + " >> >> /Contents " + ref(content) + " >>");
    kids += ref(id) + " ";
  }
  w.set(pages, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(page_count) + " >>");
  w.set(catalog, "<< /Type /Catalog /Pages " + ref(pages) + " >>");
  return w.finish("");
}

std::string build_inflating_pdf(uint64_t text_bytes) {
  // Lines that fit on the page (the library drops what falls outside it),
  // down the page and over again; the whole round repeats in the chunk.
  std::string round;
  // Example: y runs 740, 728, down to 44, which is 59 lines per round.
  for (int y = 740; y > 40; y -= 12)
    round += "1 0 0 1 60 " + std::to_string(y) + " Tm (lorem ipsum dolor sit amet consectetur adipiscing elit sed do) Tj\n";
  std::string chunk;
  while (chunk.size() < (1u << 16)) chunk += round;

  // The content is deflated piece by piece, so the file holds a small stream that expands to at
  // least text_bytes of text without that text ever being held uncompressed.
  z_stream z{};
  if (deflateInit(&z, Z_BEST_COMPRESSION) != Z_OK) return {};
  std::string packed;
  char out[1 << 16];
  // Drains output in 64 KiB blocks until deflate leaves room in the buffer, which shows it has
  // nothing more pending for this input.
  auto feed = [&](const std::string& in, int flush) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    do {
      z.next_out = reinterpret_cast<Bytef*>(out);
      z.avail_out = sizeof out;
      deflate(&z, flush);
      packed.append(out, sizeof out - z.avail_out);
    } while (z.avail_out == 0);
  };
  feed("BT /F1 10 Tf\n", Z_NO_FLUSH);
  // Whole chunks are fed until text_bytes is reached, so the text is rounded up to a multiple of
  // the chunk size; 0 gives only the BT and ET lines.
  for (uint64_t done = 0; done < text_bytes; done += chunk.size()) feed(chunk, Z_NO_FLUSH);
  feed("ET\n", Z_FINISH);
  deflateEnd(&z);

  ObjectWriter w;
  int catalog = w.add("");
  int pages = w.add("");
  int font = w.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  // /Length counts only the packed bytes, not the newline placed before endstream.
  int content = w.add("<< /Length " + std::to_string(packed.size()) + " /Filter /FlateDecode >>\nstream\n" + packed +
                      "\nendstream");
  int page = w.add("<< /Type /Page /Parent " + ref(pages) + " /MediaBox [0 0 612 792] /Resources << /Font << /F1 " +
                   ref(font) + " >> >> /Contents " + ref(content) + " >>");
  w.set(pages, "<< /Type /Pages /Kids [" + ref(page) + "] /Count 1 >>");
  w.set(catalog, "<< /Type /Catalog /Pages " + ref(pages) + " >>");
  return w.finish("");
}

std::string with_overlong_stream(std::string pdf) {
  // Only the first "/Length " in the file changes, and its number must be followed by a space.
  // Example: "/Length 120 >>" becomes "/Length 160 >>", claiming 40 more bytes than the stream
  // holds.
  size_t at = pdf.find("/Length ") + 8;
  size_t digits = pdf.find(' ', at) - at;
  pdf.replace(at, digits, std::to_string(std::stoi(pdf.substr(at, digits)) + 40));
  return pdf;
}

// Builds depth forms, each drawing the one inside it draws times, and a page that draws the
// outermost form draws times, so the innermost text is drawn draws to the power depth times.
// Example: depth 3 and draws 2 draw it 8 times; depth 1 gives one form drawn draws times by the
// page.
std::string build_nested_form_pdf(int depth, int draws) {
  ObjectWriter w;
  int catalog = w.add("");
  int pages = w.add("");
  int font = w.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  auto stream = [](const std::string& dict, const std::string& ops) {
    return "<< " + dict + " /Length " + std::to_string(ops.size()) + " >>\nstream\n" + ops + "endstream";
  };
  auto drawing = [&](int form) {
    std::string ops;
    // q and Q save and restore graphics state around each draw, so nested draws do not pile up
    // state.
    for (int i = 0; i < draws; ++i) ops += "q /X Do Q\n";
    return std::pair("/Resources << /XObject << /X " + ref(form) + " >> >>", ops);
  };
  // Innermost first, so that each form can name the one it draws.
  int form = w.add(stream("/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources << /Font << /F1 " +
                              ref(font) + " >> >>",
                          "BT /F1 12 Tf 72 720 Td (deep) Tj ET\n"));
  for (int level = 1; level < depth; ++level) {
    auto [resources, ops] = drawing(form);
    form = w.add(stream("/Type /XObject /Subtype /Form /BBox [0 0 612 792] " + resources, ops));
  }
  // The page carries the same resource shape as a form, naming the outermost form X.
  auto [resources, ops] = drawing(form);
  int content = w.add(stream("", ops));
  int page = w.add("<< /Type /Page /Parent " + ref(pages) + " /MediaBox [0 0 612 792] " + resources +
                   " /Contents " + ref(content) + " >>");
  w.set(pages, "<< /Type /Pages /Kids [" + ref(page) + "] /Count 1 >>");
  w.set(catalog, "<< /Type /Catalog /Pages " + ref(pages) + " >>");
  return w.finish("");
}

}  // namespace velq::test
