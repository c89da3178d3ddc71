/*
 * Picks a PDF's title from sources tried in a fixed order (Title entry, first outline entry, page
 * 1, file name), taking the first one that yields a title. Page 1 is split into trimmed lines, and
 * up to twenty leading lines are skipped while they look short, numeric, venue, author, date,
 * licence or body-like. A title must start within the first four lines, and later lines are joined
 * on while continues_title accepts them. Each accepted title is cut to kMaxTitleBytes.
 */
#include "ingest/pdf_title.h"

#include <algorithm>
#include <array>
#include <vector>

#include "common/text_util.h"
#include "ingest/pdf_document.h"
#include "ingest/pdf_lines.h"

namespace {

using velq::trim_line;

constexpr std::array<std::string_view, 20> kSections = {
    "Introduction",    "Abstract",         "Related Work",  "Background",  "Method",     "Methods",    "Approach",
    "Experiments",     "Results",          "Conclusion",    "Conclusions", "Discussion", "References", "Appendix",
    "Acknowledgments", "Acknowledgements", "Preliminaries", "Preliminary", "Overview",   "Motivation"};

constexpr std::array<std::string_view, 16> kBodyStarts = {
    "Such ", "This ", "These ", "Those ",   "However ",   "Although ", "But ",   "Therefore ",
    "We ",   "Our ",  "The ",   "In this ", "In recent ", "Recently ", "While ", "Despite "};

// Matched as prefixes, so any line beginning "May", "Maybe" included, counts as a date line.
constexpr std::array<std::string_view, 12> kMonths = {"January",   "February", "March",    "April",
                                                      "May",       "June",     "July",     "August",
                                                      "September", "October",  "November", "December"};

constexpr std::array<std::string_view, 8> kMarkers = {"permission", "reproduce", "attribution is provided",
                                                      "License",    "license",   "Creative Commons",
                                                      "sponsored",  "scholarly"};

// clang-format off
constexpr std::array<std::string_view, 29> kVenueMarkers = {
    "USENIX", "Proceedings", "Annual", "Technical", "Symposium", "Workshop", "Volume", "Copyright", "ISBN",
    "ACM", "IEEE", "NeurIPS", "ICML", "ICLR", "CVPR", "NIPS", "Computer Vision", "Pattern Recognition",
    "Machine Learning", "In Proceedings", "In Advances", "\xC2\xA9", "http://", "https://", "doi.org",
    "Conference Paper", "conference paper", "arXiv:", "arxiv:"};
// clang-format on

// The asterisk operator U+2217 that marks corresponding authors.
constexpr std::string_view kAsteriskOperator = "\xE2\x88\x97";

template <size_t N>
bool contains_any(std::string_view line, const std::array<std::string_view, N>& words) {
  return std::any_of(words.begin(), words.end(),
                     [&](std::string_view w) { return line.find(w) != std::string_view::npos; });
}

template <size_t N>
bool starts_with_any(std::string_view line, const std::array<std::string_view, N>& words) {
  return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return line.starts_with(w); });
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }

// A run of four digits whose value is a year from 1900 to 2099.
bool contains_year(std::string_view line) {
  // The bound skips lines under four bytes; "20211" also counts, since its first four digits read
  // 2021.
  for (size_t i = 0; i + 4 <= line.size(); ++i) {
    if (!std::all_of(line.begin() + i, line.begin() + i + 4, is_digit)) continue;
    int value = (line[i] - '0') * 1000 + (line[i + 1] - '0') * 100 + (line[i + 2] - '0') * 10 + (line[i + 3] - '0');
    if (value >= 1900 && value <= 2099) return true;
  }
  return false;
}

// Empty lines are kept, and there is one more line than there are line feeds: "a\nb\n" gives "a",
// "b", "". With no feed left, substr runs to the end.
std::vector<std::string_view> page_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (true) {
    size_t feed = text.find('\n', start);
    lines.push_back(trim_line(text.substr(start, feed == std::string_view::npos ? feed : feed - start)));
    if (feed == std::string_view::npos) break;
    start = feed + 1;
  }
  return lines;
}

bool skipped_as_title_line(std::string_view line, size_t index) {
  if (line.size() < 10) return true;
  if (looks_like_venue_header(line) || looks_like_author_line(line) || looks_like_date_line(line) ||
      looks_like_license_line(line))
    return true;
  // A short digit-led line such as "1 Introduction" (14 bytes) is skipped; digit-led lines of 25
  // bytes or more are not.
  if (is_digit(line.front()) && line.size() < 25) return true;
  if (line == "COVER FEATURE") return true;
  // Skips strings such as "2021-05-01"; an empty line never gets here because of the size test
  // above.
  if (line.size() <= 20 && line.find_first_not_of("0123456789-") == std::string_view::npos) return true;
  return index >= 2 && starts_with_any(line, kBodyStarts);
}

// Lowercase-led lines pass regardless of length or commas, so a wrapped title's tail is kept;
// capital-led lines must be short, comma-free and more than two short words.
bool continues_title(std::string_view line, size_t first_len) {
  if (line.size() < 3) return false;
  const char first = line.front();
  if (!is_upper(first) && !is_lower(first)) return false;
  const bool capital = is_upper(first);
  // With a 30-byte first line the limit is max(45, 40) = 45; with a 50-byte one it is 60.
  if (capital && line.size() > std::max<size_t>(45, first_len + 10)) return false;
  if (looks_like_venue_header(line) || looks_like_author_line(line)) return false;
  if (capital) {
    if (line.find(',') != std::string_view::npos) return false;
    if (std::count(line.begin(), line.end(), ' ') == 1 && line.size() < 25) return false;
  }
  if (looks_like_date_line(line) || looks_like_license_line(line)) return false;
  if (line == "Abstract" || line == "ABSTRACT") return false;
  if (line.size() < 5) return false;
  return !contains_year(line);
}

std::string cut_title(std::string title) {
  title.resize(velq::utf8_cut_length(title, velq::kMaxTitleBytes));
  return title;
}

}  // namespace

bool looks_like_venue_header(std::string_view line) { return contains_any(line, kVenueMarkers); }

bool looks_like_author_line(std::string_view line) {
  return line.find('@') != std::string_view::npos || line.find(kAsteriskOperator) != std::string_view::npos;
}

bool looks_like_date_line(std::string_view line) { return starts_with_any(line, kMonths); }

bool looks_like_license_line(std::string_view line) { return contains_any(line, kMarkers); }

namespace velq {

std::optional<std::string> metadata_title(const std::string& entry) {
  // More than four bytes, a space and a lowercase letter are required, so one-word and
  // all-capitals entries are rejected, as is any entry naming a template.
  if (entry.size() <= 4 || entry.find(' ') == std::string::npos) return std::nullopt;
  if (std::none_of(entry.begin(), entry.end(), is_lower)) return std::nullopt;
  if (entry.find("Template") != std::string::npos || entry.find("template") != std::string::npos) return std::nullopt;
  return entry;
}

std::optional<std::string> bookmark_title(const std::optional<std::string>& first_outline_title) {
  if (!first_outline_title || first_outline_title->empty()) return std::nullopt;
  const std::string& t = *first_outline_title;
  // Exact, case-sensitive match: "INTRODUCTION" passes, while "1 Introduction" is caught by the
  // next test, which also rejects any title starting "I " or "I.".
  if (std::find(kSections.begin(), kSections.end(), t) != kSections.end()) return std::nullopt;
  // Numbered headings: "1 Introduction", "2.Method", "I. Overview".
  if (t.size() >= 2 && (is_digit(t[0]) || t[0] == 'I') && (t[1] == '.' || t[1] == ' ')) return std::nullopt;
  return t;
}

std::optional<std::string> first_page_title(std::string_view page_text) {
  if (page_text.empty()) return std::nullopt;
  std::vector<std::string_view> lines = page_lines(page_text);
  constexpr size_t kSearchedLines = 20, kLastTitleLine = 3;
  size_t k = 0;
  while (k < kSearchedLines && k < lines.size() && skipped_as_title_line(lines[k], k)) ++k;
  if (k >= kSearchedLines || k >= lines.size() || k > kLastTitleLine) return std::nullopt;

  std::string title(lines[k]);
  const size_t first_len = title.size();
  // The length is checked before each join, so the title can pass kMaxTitleBytes by one line until
  // cut_title trims it.
  for (size_t i = k + 1; i < lines.size() && title.size() <= kMaxTitleBytes; ++i) {
    if (!continues_title(lines[i], first_len)) break;
    // No space is added after a trailing hyphen, so "Learn-" and "ing" join as "Learn-ing".
    if (title.back() != ' ' && title.back() != '-') title.push_back(' ');
    title += lines[i];
  }
  return title;
}

std::optional<std::string> file_name_title(std::string_view path) {
  // "dir/Author et al. - 2021 - Deep Nets.pdf" gives stem "Author et al. - 2021 - Deep Nets", then
  // "2021 - Deep Nets", then "Deep Nets".
  size_t sep = path.find_last_of("/\\");
  std::string_view stem = sep == std::string_view::npos ? path : path.substr(sep + 1);
  if (size_t dot = stem.rfind('.'); dot != std::string_view::npos) stem = stem.substr(0, dot);

  // "Author et al. - 2021 - Title": keep the title part when one is left.
  std::string_view t = stem;
  constexpr std::string_view kEtAl = " et al. - ";
  if (size_t at = t.find(kEtAl); at != std::string_view::npos) t = t.substr(at + kEtAl.size());
  if (t.size() > 6 && t.substr(4, 3) == " - " && std::all_of(t.begin(), t.begin() + 4, is_digit)) t = t.substr(7);
  // "X et al. - 2021 - Go" leaves "Go", too short, so the whole stem is used.
  if (t.size() <= 4) t = stem;

  std::string title(t);
  std::replace(title.begin(), title.end(), '_', ' ');
  std::replace(title.begin(), title.end(), '-', ' ');
  // Empty only for an empty stem, such as a path ending in a separator or a name like ".pdf".
  if (title.empty()) return std::nullopt;
  return title;
}

}  // namespace velq

TitleResult extract_title(const velq::PdfDocument& doc, const std::string& path,
                          std::optional<std::string_view> first_page_text) {
  // The first source to accept wins; page 1 is skipped when the caller has no text for it.
  if (auto t = velq::metadata_title(doc.title_entry())) return {cut_title(std::move(*t)), "metadata"};
  if (auto t = velq::bookmark_title(doc.first_outline_title())) return {cut_title(std::move(*t)), "bookmark"};
  if (first_page_text)
    if (auto t = velq::first_page_title(*first_page_text)) return {cut_title(std::move(*t)), "first_page"};
  if (auto t = velq::file_name_title(path)) return {cut_title(std::move(*t)), "filename"};
  return {"(unknown)", "none"};
}

