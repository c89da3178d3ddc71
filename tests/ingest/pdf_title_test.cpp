/*
 * Tests how a paper's title is chosen from four sources: the metadata title entry, the first
 * outline entry, the first page's leading lines, and the file's name. Each source's acceptance
 * rules and the line predicates are checked in isolation. `extract_title` is then run on generated
 * PDFs. Its helper writes the file, initialises the PDF library, and holds the library's global
 * mutex while the document is loaded, page 0's text is read, and the title is extracted. The
 * end-to-end tests show precedence falling from metadata to bookmark to first page to file name,
 * then "(unknown)", with long titles cut to 199 bytes at a character boundary.
 */
#include "ingest/pdf_title.h"

#include <gtest/gtest.h>

#include <mutex>

#include "ingest/pdf_library.h"
#include "ingest/pdf_parse.h"
#include "support/pdf_writer.h"
#include "support/temp_dir.h"

namespace {

using velq::test::build_pdf;
using velq::test::page_of_lines;
using velq::test::PdfPageSpec;
using velq::test::PdfSpec;
using velq::test::TempDir;
using velq::test::write_file;

// Shared empty optional used for every expected "no title".
const std::optional<std::string> kNone;

// An accepted entry needs a space, a lower-case letter and at least five bytes ("ab cd" passes,
// "ab c" does not). Both template rows are rejected even though they meet those three rules.
TEST(MetadataTitle, AcceptsOnlyPlausibleTitles) {
  struct Case {
    std::string entry;
    std::optional<std::string> title;
  } cases[] = {
      {"Untitled", kNone},                   // no space
      {"SPARSE ROUTING FOR MODELS", kNone},  // no lower-case letter
      {"Word Template 3", kNone},
      {"my template file", kNone},
      {"a b", kNone},   // three bytes
      {"ab c", kNone},  // four bytes
      {"ab cd", "ab cd"},
      {"Sparse routing for small models", "Sparse routing for small models"},
      {"", kNone},
  };
  for (const Case& c : cases) EXPECT_EQ(velq::metadata_title(c.entry), c.title) << c.entry;
}

// An absent or empty outline gives nothing, and so do bare section words. Numbered headings in
// arabic, roman or dotted form are rejected. "10 Results" survives because its second byte is a
// digit rather than a space or period.
TEST(BookmarkTitle, RejectsSectionHeadingsAndNumberedOnes) {
  struct Case {
    std::optional<std::string> outline;
    std::optional<std::string> title;
  } cases[] = {
      {kNone, kNone},
      {"", kNone},
      {"Introduction", kNone},
      {"Acknowledgements", kNone},
      {"1 Introduction", kNone},
      {"I. Introduction", kNone},
      {"1.1 Background", kNone},
      {"Introduction to Sparse Models", "Introduction to Sparse Models"},
      {"Sparse Routing for Small Models", "Sparse Routing for Small Models"},
      {"10 Results", "10 Results"},  // only the second byte is tested
      {"I Overview", kNone},         // "I" followed by a space reads as a numeral
      {"It works", "It works"},
  };
  for (const Case& c : cases) EXPECT_EQ(velq::bookmark_title(c.outline), c.title) << c.outline.value_or("<none>");
}

// Ends every line with a line feed, so an empty argument becomes a blank line.
std::string lines(std::initializer_list<const char*> ls) {
  std::string text;
  for (const char* l : ls) text += std::string(l) + "\n";
  return text;
}

// The first usable line starts the title, and following lines may continue it. A lower-case
// continuation is joined with a space, and a trailing hyphen joins without one. A year from 1900
// up to below 2100, a blank line, "Abstract", or a capitalised line read as authors stops the
// title. A candidate is only sought among the first four lines.
TEST(FirstPageTitle, SkipsBannersAndJoinsContinuations) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> title;
  } cases[] = {
      {"banner, title, author",
       lines({"arXiv:2101.00001v1 [cs.LG] 1 Jan 2021", "Sparse Routing for Small Models",
              "Alice Author alice@example.org"}),
       "Sparse Routing for Small Models"},
      {"capital continuation with one space is an author", lines({"Sparse Routing for Small", "Language Models"}),
       "Sparse Routing for Small"},
      {"lower-case continuation", lines({"Sparse Routing for Small", "language models"}),
       "Sparse Routing for Small language models"},
      {"hyphen joins without a space", lines({"Sparse Routing for Multi-", "lingual small models"}),
       "Sparse Routing for Multi-lingual small models"},
      {"a year ends the title", lines({"Sparse Routing for Small", "models in 2023 and later"}),
       "Sparse Routing for Small"},
      {"1899 and 2100 are no years", lines({"Sparse Routing for Small", "models of 1899 and 2100 onwards"}),
       "Sparse Routing for Small models of 1899 and 2100 onwards"},
      {"continuation stops at a blank line", lines({"Sparse Routing for Small", "", "models"}),
       "Sparse Routing for Small"},
      {"Abstract ends the title", lines({"Sparse Routing for Small Models", "Abstract"}),
       "Sparse Routing for Small Models"},
      {"capital line with a comma ends the title", lines({"Sparse Routing for Small Models", "Alice Smith, Bob Jones"}),
       "Sparse Routing for Small Models"},
      {"long capital continuation ends the title",
       lines({"Sparse Routing for Small Models", "Another Line That Is Rather Long For A Title Line Here"}),
       "Sparse Routing for Small Models"},
      {"fifth line is too late", lines({"short", "Volume 12", "ISBN 1234", "June 2021", "Sparse Routing for Small"}),
       kNone},
      {"fourth line still counts", lines({"short", "Volume 12", "ISBN 1234", "Sparse Routing for Small"}),
       "Sparse Routing for Small"},
      {"body sentence skipped from the third line",
       lines({"tiny", "small", "We propose sparse routing for models", "Sparse Routing for Small"}),
       "Sparse Routing for Small"},
      {"body sentence kept as the first line", lines({"We propose sparse routing for models"}),
       "We propose sparse routing for models"},
      {"page numbers and dates skipped",
       lines({"12-345-6789", "2021 Workshop", "COVER FEATURE", "Sparse Routing for Small"}),
       "Sparse Routing for Small"},
      {"licence notice skipped", lines({"Provided under a Creative Commons licence", "Sparse Routing for Small"}),
       "Sparse Routing for Small"},
      {"nothing among the first lines", lines({"tiny", "small", "short"}), kNone},
      {"empty page", "", kNone},
  };
  for (const Case& c : cases) EXPECT_EQ(velq::first_page_title(c.text), c.title) << c.name;
}

TEST(FirstPageTitle, LooksOnlyAtTheFirstTwentyLines) {
  std::string text;
  for (int i = 0; i < 20; ++i) text += "x\n";
  text += "Sparse Routing for Small Models\n";
  EXPECT_EQ(velq::first_page_title(text), kNone);
}

// For "author - year - title" names, the last part is used, with underscores and hyphens turned
// into spaces. When that part is too short ("Abc"), the whole stem is used, so each " - " becomes
// three spaces. Only the last extension is removed, backslash paths work, and an empty stem gives
// nothing.
TEST(FileNameTitle, StemRules) {
  struct Case {
    std::string path;
    std::optional<std::string> title;
  } cases[] = {
      {"/lib/ABCD1234/Smith et al. - 2021 - Sparse_Routing.pdf", "Sparse Routing"},
      {"/lib/Smith et al. - 2021 - Abc.pdf", "Smith et al.   2021   Abc"},
      {"C:\\lib\\my-paper_v2.pdf", "my paper v2"},
      {"2021 - Sparse models.pdf", "Sparse models"},
      {"/lib/.pdf", kNone},
      {"/lib/notes", "notes"},
      {"archive.tar.gz", "archive.tar"},
  };
  for (const Case& c : cases) EXPECT_EQ(velq::file_name_title(c.path), c.title) << c.path;
}

// The venue markers are matched case-sensitively. An author line is recognised by an e-mail
// address or by the multibyte mark after a name, but not by an ASCII asterisk. A date must lead
// its line.
TEST(TitlePredicates, MarkersDatesAuthorsLicences) {
  EXPECT_TRUE(looks_like_venue_header("In Proceedings of the 12th Conference"));
  EXPECT_TRUE(looks_like_venue_header("\xC2\xA9 2021 The Authors"));
  EXPECT_TRUE(looks_like_venue_header("https://doi.org/10.1000/182"));
  EXPECT_FALSE(looks_like_venue_header("Sparse routing for acm-free models"));  // case-sensitive
  EXPECT_TRUE(looks_like_author_line("alice@example.org"));
  EXPECT_TRUE(looks_like_author_line("Alice Author\xE2\x88\x97"));
  EXPECT_FALSE(looks_like_author_line("Alice Author*"));
  EXPECT_TRUE(looks_like_date_line("March 3, 2021"));
  EXPECT_FALSE(looks_like_date_line("In March 2021"));
  EXPECT_TRUE(looks_like_license_line("Reprinted with permission"));
  EXPECT_FALSE(looks_like_license_line("LICENSE"));
}

// extract_title on real documents: each source wins in its turn.
class ExtractTitleTest : public ::testing::Test {
 protected:
  // The file lives under an ITEMKEY1 directory with an author-year-title name, so the file-name
  // source has something to find. The lock is held until return, covering loading, page text and
  // `extract_title`.
  TitleResult title_of(const PdfSpec& spec, const std::string& name = "Smith et al. - 2021 - Sparse_Routing.pdf") {
    std::string path = (dir_ / "ITEMKEY1" / name).string();
    write_file(path, build_pdf(spec));
    ensurePdfiumInitialized();
    std::lock_guard lock(g_pdfium_mutex);
    velq::PdfFileLoad file = velq::load_pdf_file(path);
    EXPECT_EQ(file.status, 0);
    // After a failed load, the test has already recorded a failure and returns an empty
    // `TitleResult`.
    if (!file.doc) return {};
    std::optional<std::string_view> first_page;
    velq::PdfPageTextResult first = file.doc->page_text(0);
    // The first page's text is passed only when page 0 reads as `kOk`. Otherwise `extract_title`
    // receives nullopt.
    if (first.status == velq::PdfPageStatus::kOk) first_page = first.text;
    return extract_title(*file.doc, path, first_page);
  }

  // The first page holds a rotated banner, then the title at 18 points, then an author line. The
  // second page starts with a numbered section heading.
  static PdfSpec paper() {
    PdfSpec spec;
    PdfPageSpec first;
    // Placed so that reading order puts the banner first.
    first.lines.push_back({"arXiv:2101.00001v1 [cs.LG] 1 Jan 2021", 30, 470, 14, /*rotated=*/true});
    first.lines.push_back({"Attention Is Routed Sparsely", 72, 720, 18});
    first.lines.push_back({"Alice Author alice@example.org", 72, 690, 12});
    spec.pages.push_back(first);
    spec.pages.push_back(page_of_lines({"1 Introduction", "Body text."}));
    return spec;
  }

  TempDir dir_;
};

// Each step below spoils the winning source, so the next one in line takes over.
TEST_F(ExtractTitleTest, EachSourceInItsTurn) {
  PdfSpec spec = paper();
  spec.title = "Sparse routing for small models";
  spec.outline = {"Sparse Routing Outline Title", "1 Introduction"};
  TitleResult r = title_of(spec);
  EXPECT_EQ(r.title, "Sparse routing for small models");
  EXPECT_EQ(r.source, "metadata");

  // A template-like title entry is rejected, so the outline's first entry wins.
  spec.title = "Microsoft Word - Template";
  r = title_of(spec);
  EXPECT_EQ(r.title, "Sparse Routing Outline Title");
  EXPECT_EQ(r.source, "bookmark");

  spec.outline = {"1 Introduction", "Sparse Routing Outline Title"};  // only the first entry is read
  r = title_of(spec);
  EXPECT_EQ(r.title, "Attention Is Routed Sparsely");  // the rotated banner is skipped
  EXPECT_EQ(r.source, "first_page");
  // The banner is read as one line of its own, ahead of the title.
  std::vector<velq::PdfPage> pages;
  std::string title;
  // This reads the file last written by `title_of`, using the same path.
  ASSERT_EQ(
      parse_pdf_pages_only((dir_ / "ITEMKEY1" / "Smith et al. - 2021 - Sparse_Routing.pdf").string(), pages, title), 0);
  ASSERT_FALSE(pages.empty());
  EXPECT_TRUE(pages[0].text.starts_with("arXiv:2101.00001v1 [cs.LG] 1 Jan 2021\n")) << pages[0].text;

  // With no text on page 0, the file name wins: the last part of its stem, with the underscore
  // made a space.
  spec.pages.front() = PdfPageSpec{};  // a scan: no text layer
  r = title_of(spec);
  EXPECT_EQ(r.title, "Sparse Routing");
  EXPECT_EQ(r.source, "filename");

  // The stem of ".pdf" is empty, so every source fails and the placeholder is returned.
  r = title_of(spec, ".pdf");
  EXPECT_EQ(r.title, "(unknown)");
  EXPECT_EQ(r.source, "none");
}

TEST_F(ExtractTitleTest, LongTitlesAreCutAtACharacterBoundary) {
  PdfSpec spec = paper();
  // 199 ASCII bytes, then two-byte characters: byte 200 is the middle of one.
  std::string entry = "A title" + std::string(192, 'x');
  for (int i = 0; i < 20; ++i) entry += "\xC3\xA9";
  spec.title = entry;
  TitleResult r = title_of(spec);
  EXPECT_EQ(r.source, "metadata");
  // Byte 200 splits the first two-byte character, so the cut backs off to the 199 ASCII bytes
  // before it.
  EXPECT_EQ(r.title, entry.substr(0, 199));

  // A first-page title that runs on for many lines stops at the same budget;
  // byte 200 falls inside the fifth continuation's "\xC3\xA9".
  spec.title.reset();
  const std::string first = "Sparse Routing for Small Models Revisited";
  const std::string more = "and more lower-case words caf\xC3\xA9";
  std::vector<std::string> body = {first};
  std::string joined = first;
  for (int i = 0; i < 12; ++i) {
    body.push_back(more);
    joined += " " + more;
  }
  // The first line is 41 bytes, and each joined continuation adds a space plus 31 bytes. So 41 + 4
  // × 32 = 169, and the fifth continuation's ASCII part reaches 199, leaving its final two-byte
  // character straddling byte 200.
  spec.pages.front() = page_of_lines(body, 8);
  r = title_of(spec);
  EXPECT_EQ(r.source, "first_page");
  EXPECT_EQ(r.title, joined.substr(0, 199));
}

// The entry has a space and lower-case letters, so it passes as metadata, and its multibyte
// characters come back unchanged.
TEST_F(ExtractTitleTest, TitleEntryInAnyScript) {
  PdfSpec spec = paper();
  spec.title = "\xE7\xA8\x80\xE7\x96\x8F routing \xF0\x9F\x9A\x80 models";  // CJK and an astral character
  TitleResult r = title_of(spec);
  EXPECT_EQ(r.title, *spec.title);
  EXPECT_EQ(r.source, "metadata");
}

}  // namespace
