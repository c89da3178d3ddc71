#include "ingest/pdf_references.h"

#include <algorithm>
#include <array>
// GCC 12 reports false maybe-uninitialized warnings inside <regex>'s
// compiler (a known libstdc++ issue), which would bury real ones.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop
#include <string_view>

#include "ingest/pdf_lines.h"

namespace {

using velq::kMaxRegexLineBytes;
using velq::trim_line;

constexpr std::array<std::string_view, 7> kReferenceNames = {
    "References", "REFERENCES", "Bibliography", "BIBLIOGRAPHY", "Works Cited", "WORKS CITED", "References and Notes"};

// The words whose presence makes a page a references-page candidate.
constexpr std::array<std::string_view, 4> kReferenceWords = {"References", "REFERENCES", "Bibliography",
                                                             "BIBLIOGRAPHY"};

struct ReferencePattern {
  std::string_view name;
  std::regex numbered;  // matched against the whole line
  std::regex trailing;  // searched for
};

// Compiled once, on first use; function-local statics make that thread-safe.
const std::vector<ReferencePattern>& patterns() {
  static const std::vector<ReferencePattern> table = [] {
    std::vector<ReferencePattern> rows;
    for (std::string_view name : kReferenceNames) {
      std::string n(name);
      rows.push_back({name, std::regex("^\\d+\\.?\\s*" + n + "\\s*\\.?\\s*$", std::regex::ECMAScript),
                      std::regex("\\.\\s*" + n + "\\s*$", std::regex::ECMAScript)});
    }
    return rows;
  }();
  return table;
}

const std::regex& loose_header() {
  static const std::regex re("^(?:\\d+\\.?\\s*)?(?:References|REFERENCES|Bibliography|BIBLIOGRAPHY)\\b",
                             std::regex::ECMAScript);
  return re;
}

struct AppendixPatterns {
  std::regex re{
      "^(Appendix|APPENDIX|Acknowledgment|ACKNOWLEDGMENT|Supplementary|SUPPLEMENTARY|Broader Impact|Discussion|"
      "Conclusion|Limitations|Ethics|Societal|Attention\\s+Visualizations|Checklist)",
      std::regex::ECMAScript};
  std::regex re_section{"^[A-Z]\\s+[A-Z]{3,}", std::regex::ECMAScript};
  std::regex numbered_appendix{"^\\d+(\\.\\d+)*\\s+(Appendix|APPENDIX|Proof|Experiment|Result|Discussion)",
                               std::regex::ECMAScript};
  std::regex standalone_heading{"^[A-Z][a-z]+\\s+[A-Z][a-z]+\\s*$", std::regex::ECMAScript};
};

const AppendixPatterns& appendix_patterns() {
  static const AppendixPatterns patterns;
  return patterns;
}

bool contains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

bool matches_whole(std::string_view line, const std::regex& re) {
  return std::regex_match(line.begin(), line.end(), re);
}
bool contains_match(std::string_view line, const std::regex& re) {
  return std::regex_search(line.begin(), line.end(), re);
}

bool is_ref_header_line(std::string_view line) {
  line = trim_line(line);
  if (line.empty() || line.size() > kMaxRegexLineBytes) return false;
  if (std::none_of(kReferenceNames.begin(), kReferenceNames.end(),
                   [&](std::string_view name) { return contains(line, name); }))
    return false;
  for (const ReferencePattern& p : patterns())
    if (line == p.name || matches_whole(line, p.numbered) || contains_match(line, p.trailing)) return true;
  return false;
}

bool is_appendix_header_line(std::string_view line) {
  line = trim_line(line);
  if (line.empty() || line.size() > kMaxRegexLineBytes) return false;
  char first = line.front();
  if (!((first >= 'A' && first <= 'Z') || (first >= '0' && first <= '9'))) return false;
  const AppendixPatterns& p = appendix_patterns();
  return matches_whole(line, p.re) || contains_match(line, p.re_section) || matches_whole(line, p.numbered_appendix) ||
         matches_whole(line, p.standalone_heading);
}

// The first page index not below half the page count.
size_t first_references_candidate(size_t page_count) { return page_count / 2 + page_count % 2; }

bool matches_loose_header(std::string_view line) {
  return line.size() > 9 && line.size() <= kMaxRegexLineBytes && contains_match(line, loose_header());
}

}  // namespace

bool is_ref_header(const std::string& line) { return is_ref_header_line(line); }
bool is_appendix_header(const std::string& line) { return is_appendix_header_line(line); }

namespace velq {

bool is_references_page(std::string_view page_text) {
  if (std::none_of(kReferenceWords.begin(), kReferenceWords.end(),
                   [&](std::string_view word) { return contains(page_text, word); }))
    return false;
  return for_each_line(page_text, 0, page_text.size(), [](std::string_view line, size_t) {
    return is_ref_header_line(line) || matches_loose_header(line);
  });
}

ReferencesCut find_references(const JoinedPdfText& joined) {
  ReferencesCut cut;
  cut.appendix = joined.text.size();
  std::string_view text = joined.text;
  // A references section closes a document: a page in its first half that
  // names one is a table of contents or a sample list, and cutting there
  // would drop the body.
  for (size_t p = first_references_candidate(joined.page_count()); p < joined.page_count(); ++p) {
    size_t s = joined.start(p), e = joined.end(p);
    if (s == e || !is_references_page(text.substr(s, e - s))) continue;
    cut.references_page = p;
    for_each_line(text, s, e, [&](std::string_view line, size_t pos) {
      if (!is_ref_header_line(line)) return false;
      cut.header = pos;
      return true;
    });
    break;
  }
  if (!cut.header) return cut;
  // One byte past the header's start, so the header line itself (less its
  // first character) is examined too, and on to the end of the document.
  for_each_line(text, *cut.header + 1, text.size(), [&](std::string_view line, size_t pos) {
    if (!is_appendix_header_line(line)) return false;
    cut.appendix = pos;
    return true;
  });
  return cut;
}

std::vector<PdfPage> kept_pages(const JoinedPdfText& joined, const ReferencesCut& cut) {
  std::vector<PdfPage> pages;
  pages.reserve(joined.page_count());
  for (size_t p = 0; p < joined.page_count(); ++p) {
    size_t s = joined.start(p), e = joined.end(p);
    size_t from = s, to = e;
    if (cut.header) {
      const size_t h = *cut.header;
      if (e <= h) {
        // Before the references: whole.
      } else if (s < h) {
        to = h;  // the header's page keeps what precedes the header
      } else if (s == h) {
        continue;  // the header is the page's first text
      } else {
        from = std::max(s, cut.appendix);
        if (from >= e) continue;
      }
    }
    pages.push_back({static_cast<uint32_t>(p + 1), joined.text.substr(from, to - from)});
  }
  return pages;
}

std::string references_text(const JoinedPdfText& joined, const ReferencesCut& cut) {
  if (!cut.header || cut.appendix <= *cut.header) return {};
  return joined.text.substr(*cut.header, cut.appendix - *cut.header);
}

}  // namespace velq
