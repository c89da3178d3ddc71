/*
 * Tests how a paper's references section is found and cut from its page text. The line rules come
 * first: reference headers, the appendix headings that end the section, a byte cap on lines and
 * the looser test that makes a page qualify. The page-range table then builds a `JoinedPdfText`
 * page by page and runs `find_references`. Its single cut drives both `kept_pages` and
 * `references_text`. The same table is also replayed end to end: it is written as generated PDF
 * files and parsed back through `parse_pdf_pages_only`, with line-feed differences trimmed before
 * comparing.
 */
#include "ingest/pdf_references.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>

#include "common/text_util.h"
#include "ingest/pdf_lines.h"
#include "ingest/pdf_parse.h"
#include "support/pdf_writer.h"
#include "support/temp_dir.h"

namespace velq {
// Failures show the page's number and text rather than its bytes.
void PrintTo(const PdfPage& page, std::ostream* os) { *os << "{" << page.number << ", \"" << page.text << "\"}"; }
}  // namespace velq

namespace {

using velq::JoinedPdfText;
using velq::PdfPage;

// Headers may be title case or all capitals, plain or numbered (arabic or roman, with an optional
// period), and may end in a period. A lower-case word, a header followed by other text, or a
// header with text before it is rejected.
TEST(IsRefHeader, NamesNumberedAndTrailingForms) {
  for (const char* line :
       {"References", "  REFERENCES \r", "Bibliography", "Works Cited", "WORKS CITED", "References and Notes",
        "7 References", "7. References.", "12 Bibliography", "VII. References", "2. BIBLIOGRAPHY", "Notes. References"})
    EXPECT_TRUE(is_ref_header(line)) << line;
  for (const char* line : {"", "   ", "Reference list", "references", "References [1] A. Author", "See References",
                           "7 References of the work", "Cited Works"})
    EXPECT_FALSE(is_ref_header(line)) << line;
}

// Appendix-like headings include bare words in title case or capitals, a single letter before an
// all-capital heading, and numbered section headings. The same word with a trailing label, in
// lower case, or in mixed case after a letter does not count.
TEST(IsAppendixHeader, HeadingsThatEndTheReferences) {
  for (const char* line :
       {"Appendix", "APPENDIX", "Acknowledgment", "Checklist", "Attention  Visualizations", "A PROOFS",
        "B  EXPERIMENTAL DETAILS", "7 Discussion", "3.2 Proof", "Related Work", "Broader Impact", "  Limitations  "})
    EXPECT_TRUE(is_appendix_header(line)) << line;
  for (const char* line :
       {"", "Appendix A", "7 Discussion of results", "appendix", "[12] A. Author, Title.", "Related work",
        "Proof of Theorem 1", "A Proofs", "Conclusions and future work", "A.1 Appendix"})
    EXPECT_FALSE(is_appendix_header(line)) << line;
}

// The line is the cap plus nine bytes. It would pass as a heading if the cap did not apply.
TEST(LineRules, LongLinesNeverReachTheExpressions) {
  // Too long for a header or heading, whatever it holds.
  std::string long_heading = "A PROOFS" + std::string(velq::kMaxRegexLineBytes, ' ') + "x";
  EXPECT_FALSE(is_appendix_header(long_heading));
  std::string long_ref = std::string(velq::kMaxRegexLineBytes, 'x') + ". References";
  EXPECT_FALSE(is_ref_header(long_ref));
  // The last 100 bytes are 88 'x' bytes and then ". References", and that does pass. So the longer
  // line fails only on its length.
  EXPECT_TRUE(is_ref_header(long_ref.substr(long_ref.size() - 100)));

  // A page of one enormous line is examined quickly and does not qualify by it.
  std::string page = "References " + std::string(1 << 20, 'a') + "\n";
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(velq::is_references_page(page));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

// A loose line such as "References [1] …" makes a page qualify. The range table shows that without
// a real header line nothing is cut. "Works Cited" passes as a header, yet it does not make a page
// qualify.
TEST(IsReferencesPage, LooseLinesCountForThePageOnly) {
  EXPECT_TRUE(velq::is_references_page("Body\nReferences [1] A. Author, Title\n"));
  EXPECT_TRUE(velq::is_references_page("Body\n8 References\n"));
  EXPECT_FALSE(velq::is_references_page("See the References below.\n"));  // word, no qualifying line
  EXPECT_FALSE(velq::is_references_page("A Bibliography tool\n"));        // loose form anchors at the start
  EXPECT_FALSE(velq::is_references_page("Works Cited\n"));                // a header, but not one of the page words
}

// Pages are appended in order, so page i of the vector becomes page number i + 1.
JoinedPdfText joined_of(const std::vector<std::string>& pages) {
  JoinedPdfText joined;
  for (const std::string& p : pages) joined.append_page(p);
  return joined;
}

// Reduces kept pages to their numbers so that whole-range checks stay short.
std::vector<uint32_t> numbers(const std::vector<PdfPage>& pages) {
  std::vector<uint32_t> out;
  for (const PdfPage& p : pages) out.push_back(p.number);
  return out;
}

// One row of the range table: its input pages, the pages `kept_pages` must return, and the text
// `references_text` must return. The references text is "" when nothing is cut.
struct RangeCase {
  const char* name;
  std::vector<std::string> pages;  // lines separated by line feeds; "" is a page without text
  // Expected texts end every line with a line feed, while a page without text stays "". Page
  // numbers are 1-based.
  std::vector<PdfPage> kept;
  std::string references;
};

// The page-range table, one case per row. Each row is a document's second
// half: in_second_half puts as many body pages before it.
std::vector<RangeCase> page_range_cases() {
  // Together the rows cover these rules. A header at the top of a page drops that whole page. A
  // header mid-page keeps the text above it. An appendix heading brings pages back from the
  // heading on. A later header after the first qualifying page is ignored.
  return {
      {"no references page: every page whole, empty ones too",
       {"Intro\nBody", "", "More body"},
       {{1, "Intro\nBody\n"}, {2, ""}, {3, "More body\n"}},
       ""},
      {"references page without a header line: every page whole",
       {"Intro", "References [1] A. Author, Title", "[2] B. Author"},
       {{1, "Intro\n"}, {2, "References [1] A. Author, Title\n"}, {3, "[2] B. Author\n"}},
       ""},
      {"header inside a page, no appendix: the rest of the document is cut",
       {"Intro", "Body\n7 References\n[1] A", "[2] B", ""},
       {{1, "Intro\n"}, {2, "Body\n"}},
       "7 References\n[1] A\n[2] B\n"},
      {"header first on its page: the page is dropped, pages before it kept (empty too)",
       {"Intro", "", "References\n[1] A", "[2] B"},
       {{1, "Intro\n"}, {2, ""}},
       "References\n[1] A\n[2] B\n"},
      {"references followed by an appendix: pages from the heading on",
       {"Intro", "References\n[1] A", "[2] B", "[3] C\nAppendix\nProof", "", "More appendix"},
       {{1, "Intro\n"}, {4, "Appendix\nProof\n"}, {6, "More appendix\n"}},
       "References\n[1] A\n[2] B\n[3] C\n"},
      {"appendix heading at the top of a page",
       {"Intro", "References\n[1] A", "A PROOFS\nLemma"},
       {{1, "Intro\n"}, {3, "A PROOFS\nLemma\n"}},
       "References\n[1] A\n"},
      {"appendix on the header's own page: that page keeps only the text before the header",
       {"Intro\nREFERENCES\n[1] A\nAppendix\nProof", "Lemma"},
       {{1, "Intro\n"}, {2, "Lemma\n"}},
       "REFERENCES\n[1] A\n"},
      {"only the first qualifying page counts",
       {"Body\nReferences [1] A. Author, loose", "References\n[1] A"},
       {{1, "Body\nReferences [1] A. Author, loose\n"}, {2, "References\n[1] A\n"}},
       ""},
  };
}

// Puts n body pages in front of an n-page row. For example, a 3-page row becomes 6 pages, and its
// kept page 1 is renumbered 4. This places the row's references page in the second half, where it
// may qualify.
RangeCase in_second_half(RangeCase c) {
  const size_t n = c.pages.size();
  std::vector<std::string> pages;
  std::vector<PdfPage> kept;
  // Counting from 1 matches the 1-based numbers in `PdfPage`. Each body page is expected back
  // whole, with one line feed added.
  for (size_t i = 1; i <= n; ++i) {
    pages.push_back("Body page " + std::to_string(i));
    kept.push_back({static_cast<uint32_t>(i), pages.back() + "\n"});
  }
  pages.insert(pages.end(), c.pages.begin(), c.pages.end());
  // Each kept page is taken by value, so the shifted copy goes into the new list.
  for (PdfPage page : c.kept) {
    page.number += static_cast<uint32_t>(n);
    kept.push_back(std::move(page));
  }
  c.pages = std::move(pages);
  c.kept = std::move(kept);
  return c;
}

// Whole documents: a references line in the first half of the pages (index
// below half the page count) never makes the references page.
std::vector<RangeCase> first_half_cases() {
  // These rows count the first half against the whole document. With 4 pages, half is 2, so
  // indices 2 and 3 may qualify. With 5 pages, half is 2.5, so index 2 is still in the first half.
  // With 1 page, index 0 never reaches 0.5.
  return {
      {"contents line on page 1: nothing is cut",
       {"Contents\n1 Introduction\n2 Keys\n4 References", "Introduction\ndocstrip", "Keys", "More keys", "Index"},
       {{1, "Contents\n1 Introduction\n2 Keys\n4 References\n"},
        {2, "Introduction\ndocstrip\n"},
        {3, "Keys\n"},
        {4, "More keys\n"},
        {5, "Index\n"}},
       ""},
      {"sample list on page 1, real references at the end: cut at the real ones",
       {"Abstract\nREFERENCES\n[1] A sample entry", "Body", "More body", "References\n[1] A"},
       {{1, "Abstract\nREFERENCES\n[1] A sample entry\n"}, {2, "Body\n"}, {3, "More body\n"}},
       "References\n[1] A\n"},
      {"even count: the first page of the second half may be the references page",
       {"Intro", "Body", "References\n[1] A", "[2] B"},
       {{1, "Intro\n"}, {2, "Body\n"}},
       "References\n[1] A\n[2] B\n"},
      {"odd count: the middle page is still in the first half",
       {"Intro", "Body", "References\n[1] A", "[2] B", "[3] C"},
       {{1, "Intro\n"}, {2, "Body\n"}, {3, "References\n[1] A\n"}, {4, "[2] B\n"}, {5, "[3] C\n"}},
       ""},
      {"a one-page document is never cut",
       {"Body\nReferences\n[1] A"},
       {{1, "Body\nReferences\n[1] A\n"}},
       ""},
  };
}

// Only the general rows are shifted into a second half. The first-half rows keep their own page
// counts, because their result depends on position.
std::vector<RangeCase> all_range_cases() {
  std::vector<RangeCase> cases;
  for (RangeCase& c : page_range_cases()) cases.push_back(in_second_half(std::move(c)));
  for (RangeCase& c : first_half_cases()) cases.push_back(std::move(c));
  return cases;
}

TEST(KeptPages, PageRangeTable) {
  for (const RangeCase& c : all_range_cases()) {
    JoinedPdfText joined = joined_of(c.pages);
    // `find_references` is called once, and its cut is passed to both readers so that they agree
    // on where the references start and end.
    velq::ReferencesCut cut = velq::find_references(joined);
    EXPECT_EQ(velq::kept_pages(joined, cut), c.kept) << c.name;
    EXPECT_EQ(velq::references_text(joined, cut), c.references) << c.name;
  }
}

// The same rules end to end on PDF files, through parse_pdf_pages_only.
class ReferencesCutPdfTest : public ::testing::Test {
 protected:
  // Each call overwrites the same paper.pdf in the temporary directory and expects a status of 0.
  // The title output is not used here.
  std::vector<PdfPage> parse(const std::vector<std::vector<std::string>>& pages) {
    std::string path = (dir_ / "paper.pdf").string();
    velq::test::write_file(path, velq::test::build_pdf_of_pages(pages));
    std::vector<PdfPage> out;
    std::string title;
    EXPECT_EQ(parse_pdf_pages_only(path, out, title), 0);
    return out;
  }
  velq::test::TempDir dir_;
};

// Removes every trailing line feed, not just one.
std::string without_trailing_feeds(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

TEST_F(ReferencesCutPdfTest, PageRangeTable) {
  for (const RangeCase& c : all_range_cases()) {
    std::vector<std::vector<std::string>> pdf_pages;
    // Each line of a page's text becomes its own line in the generated PDF.
    for (const std::string& page : c.pages) pdf_pages.push_back(split_tool(page, '\n'));
    std::vector<PdfPage> kept = parse(pdf_pages);
    // The library closes each page's lines with line feeds of its own.
    for (PdfPage& page : kept) page.text = without_trailing_feeds(page.text);
    std::vector<PdfPage> expected = c.kept;
    // Expected texts end with one line feed of their own, so both sides are trimmed the same way
    // before comparing.
    for (PdfPage& page : expected) page.text = without_trailing_feeds(page.text);
    EXPECT_EQ(kept, expected) << c.name;
  }
}

// Ten pages in all. The header on page 8 (index 7) is in the second half. The appendix heading
// sits mid-page on page 10.
TEST_F(ReferencesCutPdfTest, ReferencesOnPageEightAppendixOnPageTen) {
  std::vector<std::vector<std::string>> pages;
  for (int i = 1; i <= 7; ++i) pages.push_back({"Body text of page " + std::to_string(i)});
  pages.push_back({"References", "[1] A. Author. A title."});
  pages.push_back({"[2] B. Author. Another title."});
  pages.push_back({"[3] C. Author. Last title.", "Appendix", "Proof details follow."});
  std::vector<PdfPage> kept = parse(pages);
  // Pages 8 and 9 hold only references and are dropped. Page 10 is kept from its heading on, so
  // its first reference line is gone.
  EXPECT_EQ(numbers(kept), (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7, 10}));
  ASSERT_EQ(kept.size(), 8u);
  EXPECT_TRUE(kept[0].text.starts_with("Body text of page 1\n"));
  EXPECT_TRUE(kept[7].text.starts_with("Appendix\nProof details follow.\n"));
}

// The header is on page 3 of 4 (index 2, not below half of 4), so the page qualifies and is cut at
// the header.
TEST_F(ReferencesCutPdfTest, HeaderInTheMiddleOfAPageKeepsTheTextBeforeIt) {
  std::vector<PdfPage> kept = parse({{"Introduction text"},
                                     {"Method text"},
                                     {"Conclusion text here", "7 References", "[1] A. Author."},
                                     {"[2] B. Author."}});
  ASSERT_EQ(numbers(kept), (std::vector<uint32_t>{1, 2, 3}));
  EXPECT_EQ(kept[2].text, "Conclusion text here\n");
}

// The loose line qualifies page 3, but there is no header line to cut at, so all four pages stay.
TEST_F(ReferencesCutPdfTest, LooseReferencesLineKeepsEveryPage) {
  std::vector<PdfPage> kept =
      parse({{"Introduction text"}, {"Method text"}, {"References [1] A. Author, more text"}, {"[2] B."}});
  EXPECT_EQ(numbers(kept), (std::vector<uint32_t>{1, 2, 3, 4}));
}

}  // namespace
