#pragma once
// The title of a PDF, from the most trusted source to a last resort: the
// document's Title entry, its first top-level outline entry, the first lines
// of page 1, the file name, and finally "(unknown)". Each source rejects the
// usual false titles of papers: template names, section headings, venue
// banners, author lines, dates, licence notices and body sentences.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velq {
class PdfDocument;

// Titles are cut to this many bytes, at a UTF-8 character boundary.
constexpr size_t kMaxTitleBytes = 200;
}  // namespace velq

struct TitleResult {
  std::string title;
  std::string source;  // "metadata", "bookmark", "first_page", "filename" or "none"
};

// Never fails: a source that cannot be read is skipped. path is used only by
// the file-name source; first_page_text is page 1's text as the caller read
// it with the other pages (nothing when the document has no pages or page 1
// could not be read), so that the dearest page of many papers is not laid
// out twice. Called under g_pdfium_mutex.
TitleResult extract_title(const velq::PdfDocument& doc, const std::string& path,
                          std::optional<std::string_view> first_page_text);

// Line tests of the first-page source; lines come trimmed.
bool looks_like_venue_header(std::string_view line);
bool looks_like_author_line(std::string_view line);
bool looks_like_date_line(std::string_view line);
bool looks_like_license_line(std::string_view line);

namespace velq {

// The sources one by one; each gives nothing when it has no acceptable title.
std::optional<std::string> metadata_title(const std::string& entry);
std::optional<std::string> bookmark_title(const std::optional<std::string>& first_outline_title);
std::optional<std::string> first_page_title(std::string_view page_text);
std::optional<std::string> file_name_title(std::string_view path);

}  // namespace velq
