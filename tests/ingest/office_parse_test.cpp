/*
 * Tests office-document ingestion from the XML text extractor up to the shared text indexes. It
 * covers the per-file text budget, the nesting-depth limit, streaming parses of zip entries, the
 * chunk builder, DOCX and PPTX parsing, and the zip reader's size caps. Local helpers build
 * minimal WordprocessingML, PresentationML and chart XML and write it into zip archives under a
 * temporary folder. Indexed pages are then read back by the SHA-256 key of the file's bytes. The
 * indexes are global and shared across tests, so each test uses its own item folders and marker
 * words so that its files and search hits do not collide with others.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "common/file_util.h"
#include "common/zip_reader.h"
#include "indexed_pages.h"
#include "ingest/docx_parse.h"
#include "ingest/item_metadata.h"
#include "ingest/office_chunks.h"
#include "ingest/office_xml.h"
#include "ingest/pptx_parse.h"
#include "support/storage_fixture.h"
#include "support/temp_dir.h"
#include "support/zip_writer.h"
#include "textindex/global_indexes.h"
#include "textindex/searcher.h"

namespace fs = std::filesystem;

namespace {

using velq::test::pages_with_file_key;
using velq::test::TempDir;
using velq::test::ZipEntry;

// XML declaration placed in front of the generated parts, so the parser sees a part shaped like
// those office programs write.
const char* kXmlHead = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>";

// xml:space="preserve" keeps whitespace-only runs such as run(" ") as a real space in the document
// text.
std::string run(const std::string& text) { return "<w:r><w:t xml:space=\"preserve\">" + text + "</w:t></w:r>"; }
std::string para(const std::string& text) { return "<w:p>" + run(text) + "</w:p>"; }
std::string cell(const std::string& inner) { return "<w:tc><w:tcPr/>" + inner + "</w:tc>"; }

// The section properties hold a w:t whose text is outside any paragraph; the expected texts below
// never contain "not text", so the DOCX parser skips it.
std::string document_xml(const std::string& body) {
  return std::string(kXmlHead) +
         "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>" + body +
         "<w:sectPr><w:t>not text</w:t></w:sectPr></w:body></w:document>";
}

// The folder name under "storage" is what the indexed metadata reports as its key (for example
// "DOCXITM1"), so callers pass a distinct item for each file they want recorded on its own.
std::string write_docx(const TempDir& dir, const std::string& item, const std::string& body) {
  fs::path path = dir / "storage" / item / "report.docx";
  velq::test::write_zip(path, {{"[Content_Types].xml", "<Types/>"}, {"word/document.xml", document_xml(body)}});
  return path.string();
}

std::string slide_xml(const std::vector<std::string>& texts) {
  std::string out = std::string(kXmlHead) +
                    "<p:sld xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
                    "xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\"><p:cSld><p:spTree>";
  for (const std::string& t : texts) out += "<p:sp><p:txBody><a:p><a:r><a:t>" + t + "</a:t></a:r></a:p></p:txBody></p:sp>";
  return out + "</p:spTree></p:cSld></p:sld>";
}

std::string chart_xml(const std::string& title, const std::vector<std::string>& values) {
  std::string out = std::string(kXmlHead) +
                    "<c:chartSpace xmlns:c=\"http://schemas.openxmlformats.org/drawingml/2006/chart\"><c:tx><c:t>" +
                    title + "</c:t></c:tx>";
  for (const std::string& v : values) out += "<c:pt><c:v>" + v + "</c:v></c:pt>";
  return out + "</c:chartSpace>";
}

// Pages are looked up by the SHA-256 of the file's bytes, so two files with the same bytes share
// one key.
std::string key_of(const std::string& path) { return *tryFileSHA256(path); }

// --- XML text --------------------------------------------------------------

TEST(OfficeXml, SlideValuesAreEachFollowedByABlank) {
  struct Case {
    const char* what;
    std::string xml;
    std::string text;
  } cases[] = {
      {"each non-empty value followed by one space; a space run is a value",
       "<p:sld><a:t>Hello</a:t><a:t> </a:t><a:t></a:t><x><c:v>42</c:v></x><c:t>T</c:t></p:sld>", "Hello   42 T "},
      {"a line break between runs leaves the words apart",
       "<p:sld><a:p><a:r><a:t>first</a:t></a:r><a:br/><a:r><a:t>line</a:t></a:r></a:p></p:sld>", "first line "},
      {"entities and CDATA are text", "<p:sld><a:t>a &amp; b</a:t><a:t><![CDATA[<c>]]></a:t></p:sld>", "a & b <c> "},
      {"not well-formed: nothing", "<unclosed><a:t>x</a:t>", ""},
      {"mismatched end tag: nothing", "<p:sld><a:t>x</a:r></p:sld>", ""},
      {"empty part: nothing", "", ""},
      {"a DOCTYPE, even an empty one: nothing", "<!DOCTYPE p:sld><p:sld><a:t>x</a:t></p:sld>", ""},
  };
  // Each non-empty value is followed by one space, and a value that is itself a space still gets
  // its own: "Hello " + "  " + "" + "42 " + "T " gives "Hello   42 T ". Any XML error gives an
  // empty string instead of partial text.
  for (const Case& c : cases) EXPECT_EQ(extract_xml_text(c.xml), c.text) << c.what;
}

// One budget serves all parts of a file: what each part takes, blanks
// included, comes out of it, and the part that exceeds it stops there.
TEST(OfficeXml, TheTextBudgetStopsTheParseWhereItRunsOut) {
  // One 12-byte budget shared by both parts. The first takes "abcd " (5) and "efg " (4), 9 bytes,
  // leaving 3. The second takes "hi " (3), leaving 0, so "jklm" no longer fits and the parse stops
  // with kTextTooLarge.
  velq::TextBudget budget(12);
  velq::SlideText first(budget);
  EXPECT_EQ(velq::parse_office_xml("<p:sld><a:t>abcd</a:t><a:t>efg</a:t></p:sld>", first).status,
            velq::OfficePartStatus::kOk);
  EXPECT_EQ(first.text, "abcd efg ");
  velq::SlideText second(budget);
  EXPECT_EQ(velq::parse_office_xml("<p:sld><a:t>hi</a:t><a:t>jklm</a:t><a:t>never</a:t></p:sld>", second).status,
            velq::OfficePartStatus::kTextTooLarge);
  EXPECT_EQ(second.text, "hi ");
  EXPECT_TRUE(budget.exceeded());
}

std::string repeat(const std::string& s, int n) {
  std::string out;
  out.reserve(s.size() * static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The parser keeps every open element: a part stops at the first element
// past the depth limit, whether the elements close or not, while one that
// reaches the limit exactly is read as usual (and without recursion).
TEST(OfficeXml, ElementsNestedPastTheDepthLimitStopThePart) {
  // nest(limit - 1) opens limit - 1 "x" elements plus the a:t, reaching the limit exactly;
  // nest(limit) is one level more.
  const int limit = velq::kMaxOfficeXmlDepth;
  auto nest = [](int levels, bool closed) {
    return repeat("<x>", levels) + "<a:t>deep</a:t>" + (closed ? repeat("</x>", levels) : "");
  };
  using velq::OfficePartStatus;
  struct Case {
    const char* what;
    std::string xml;
    OfficePartStatus status;
    std::string text;
  } cases[] = {
      {"the innermost value exactly at the limit", nest(limit - 1, true), OfficePartStatus::kOk, "deep "},
      {"one level more", nest(limit, true), OfficePartStatus::kTooDeep, ""},
      {"a hundred thousand closed levels", nest(100000, true), OfficePartStatus::kTooDeep, ""},
      {"a hundred thousand levels never closed", nest(100000, false), OfficePartStatus::kTooDeep, ""},
  };
  for (const Case& c : cases) {
    velq::TextBudget budget;
    velq::SlideText slide(budget);
    velq::OfficePartResult read = velq::parse_office_xml(c.xml, slide);
    EXPECT_EQ(read.status, c.status) << c.what;
    EXPECT_EQ(slide.text, c.text) << c.what;
    if (c.status == OfficePartStatus::kTooDeep) {
      // The message reports the limit as 1000 levels.
      EXPECT_EQ(velq::describe_failure(read, 0), "its elements nest deeper than 1000 levels") << c.what;
    }
  }
}

TEST(OfficeXml, APartIsParsedAsItIsInflated) {
  TempDir dir;
  fs::path path = dir / "a.zip";
  std::string slide = "<p:sld>";
  for (int i = 0; i < 20000; ++i) slide += "<a:t>w" + std::to_string(i) + "</a:t>";
  slide += "</p:sld>";
  // Runs opened and never closed: the parse stops where the depth limit is
  // passed, and the rest of the part is never inflated.
  const std::string deep = std::string(kXmlHead) + "<w:document><w:body><w:p>" + repeat("<w:r>", 800000);
  // Entries are addressed by index in write order: 0 is the slide, 1 the broken part, 2 the deep
  // part.
  velq::test::write_zip(path, {{"slide.xml", slide}, {"broken.xml", "<p:sld><a:t>x</a:t>"}, {"deep.xml", deep}});
  std::string error;
  auto zip = velq::ZipReader::open(path.string(), error);
  ASSERT_TRUE(zip) << error;

  velq::TextBudget budget;
  velq::SlideText text(budget);
  // The third argument caps the bytes the part may inflate to; read.bytes reports how many were
  // inflated.
  velq::OfficePartResult read = velq::parse_office_part(*zip, 0, slide.size(), text);
  EXPECT_EQ(read.status, velq::OfficePartStatus::kOk);
  EXPECT_EQ(read.bytes, slide.size());
  EXPECT_EQ(text.text, extract_xml_text(slide));

  velq::SlideText capped(budget);
  // A cap one byte below the part's size refuses the part with kTooLarge rather than cutting it
  // short.
  EXPECT_EQ(velq::parse_office_part(*zip, 0, slide.size() - 1, capped).status, velq::OfficePartStatus::kTooLarge);

  velq::SlideText broken(budget);
  read = velq::parse_office_part(*zip, 1, 1000, broken);
  EXPECT_EQ(read.status, velq::OfficePartStatus::kNotWellFormed);
  // A not-well-formed part carries the parser's reason, including the line where it failed.
  EXPECT_NE(read.why.find("line 1"), std::string::npos) << read.why;

  velq::SlideText deep_text(budget);
  read = velq::parse_office_part(*zip, 2, deep.size(), deep_text);
  EXPECT_EQ(read.status, velq::OfficePartStatus::kTooDeep);
  // The deep part is 4,000,000 bytes of "<w:r>". Stopping after less than an eighth of it shows
  // that inflating and parsing go together and end where the depth limit is passed.
  EXPECT_LT(read.bytes, deep.size() / 8);
}

// --- Chunks ----------------------------------------------------------------

TEST(OfficeChunks, ChunksCloseBeforeAPieceOnceFullAndNeverSplitAPiece) {
  using velq::ChunkFlush;
  // Builds chunks with a 16384-byte threshold and returns only their sizes; take() yields every
  // chunk, including the last open one.
  auto sizes = [](const std::vector<std::string>& pieces, ChunkFlush rule) {
    std::vector<size_t> out;
    velq::ChunkBuilder builder(16384, rule);
    for (const auto& piece : pieces) builder.add(piece);
    for (const auto& c : builder.take()) out.push_back(c.size());
    return out;
  };
  // Pieces are runs of 'x' of a given length, so each chunk's size is the sum of its pieces.
  auto p = [](size_t n) { return std::string(n, 'x'); };
  struct Case {
    const char* what;
    std::vector<std::string> pieces;
    ChunkFlush rule;
    std::vector<size_t> want;
  } cases[] = {
      {"10000 + 7000 pass the threshold together", {p(10002), p(7002), p(5002)}, ChunkFlush::kAtThreshold, {17004, 5002}},
      {"exactly 16384 closes at the threshold", {p(16000), p(384), p(10)}, ChunkFlush::kAtThreshold, {16384, 10}},
      {"exactly 16384 stays open past the threshold", {p(16000), p(384), p(10)}, ChunkFlush::kPastThreshold, {16394}},
      {"16385 closes past the threshold", {p(16000), p(385), p(10)}, ChunkFlush::kPastThreshold, {16385, 10}},
      {"one huge piece is one chunk", {p(40000), p(1)}, ChunkFlush::kAtThreshold, {40000, 1}},
      {"no pieces, no chunk", {}, ChunkFlush::kAtThreshold, {}},
  };
  // kAtThreshold closes a chunk once it holds at least 16384 bytes; kPastThreshold only once it
  // holds more. For example, 16000 + 384 = 16384 closes under the first rule but stays open under
  // the second, so 10 more make 16394.
  for (const Case& c : cases) EXPECT_EQ(sizes(c.pieces, c.rule), c.want) << c.what;
}

// --- DOCX ------------------------------------------------------------------

TEST(ParseDocx, ParagraphsAndTablesWithPushedMetadata) {
  TempDir dir;
  {
    // The pushed-metadata map is shared, so it is written only under its mutex; the parser then
    // picks up the tags pushed for the item "DOCXITM1".
    std::lock_guard lock(g_extra_meta_mutex);
    DocumentMeta pushed;
    pushed.key = "DOCXITM1";
    pushed.tags = {"pushed-tag"};
    extraDocsMeta["DOCXITM1"] = pushed;
  }
  // Paragraphs outside tables end with "\n\n" and each table cell ends with one space. Row one
  // gives "A1 more " and "line break ", where the line feed in the text comes out as a space. The
  // three empty cells of row two add one space each, which makes the four spaces before "After".
  std::string body = "<w:p>" + run("Hello") + run(" ") + run("world") + "</w:p>" +  // three runs, two words
                     "<w:p></w:p>" + para("") +                                      // empty paragraphs add nothing
                     "<w:tbl><w:tblPr/><w:tr>" + cell(para("A1") + para("more")) + cell(para("line\nbreak")) +
                     "</w:tr><w:tr>" + cell("") + cell(para("")) + cell("<w:p/>") + "</w:tr></w:tbl>" +
                     para("After docx-marker-1");
  std::string path = write_docx(dir, "DOCXITM1", body);
  std::vector<std::string> chunks;
  // The second argument false sends the text to the public index; this parse fills no embedding
  // chunks.
  ASSERT_EQ(parse_docx_file("report", false, path, chunks), 0);
  EXPECT_TRUE(chunks.empty()) << "no embedding texts are produced";

  auto pages = pages_with_file_key(mydocs_text_index(), key_of(path));
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].text, "Hello world\n\nA1 more line break    After docx-marker-1\n\n");
  EXPECT_EQ(pages[0].pageNumber, 1);
  EXPECT_EQ(pages[0].meta->key, "DOCXITM1");
  EXPECT_EQ(pages[0].meta->fileName, "report");
  EXPECT_EQ(pages[0].meta->tags, std::vector<std::string>{"pushed-tag"});

  // A second parse of the same file adds no document and no page.
  int before = get_total_docs();
  EXPECT_EQ(parse_docx_file("report", false, path, chunks), 0);
  EXPECT_EQ(get_total_docs(), before) << "indexed once";
  EXPECT_EQ(pages_with_file_key(mydocs_text_index(), key_of(path)).size(), 1u);
}

// The text each body gives, as indexed: words around a tab or a break stay
// apart, runs without one are joined as written.
TEST(ParseDocx, TabsAndBreaksKeepWordsApart) {
  const std::string tab = "<w:r><w:tab/></w:r>";
  struct Case {
    const char* what;
    std::string body;
    std::string text;
  } cases[] = {
      {"tab in a run of its own", "<w:p>" + run("1") + tab + run("Unnamed devices") + "</w:p>",
       "1 Unnamed devices\n\n"},
      {"tab, line break and carriage return inside one run",
       "<w:p><w:r><w:t>a</w:t><w:tab/><w:t>b</w:t><w:br/><w:t>c</w:t><w:cr/><w:t>d</w:t></w:r></w:p>",
       "a b c d\n\n"},
      {"page break between runs", "<w:p>" + run("end") + "<w:r><w:br w:type=\"page\"/></w:r>" + run("start") + "</w:p>",
       "end start\n\n"},
      {"break in a table cell", "<w:tbl><w:tr>" + cell("<w:p><w:r><w:t>left</w:t><w:br/><w:t>right</w:t></w:r></w:p>") +
                                     "</w:tr></w:tbl>",
       "left right "},
      {"runs without a break are one word", "<w:p>" + run("Un") + run("named") + "</w:p>", "Unnamed\n\n"},
      {"whitespace runs, empty runs and CDATA as written",
       "<w:p>" + run("Hello") + run(" ") + run("world") +
           "<w:r><w:t/></w:r><w:r><w:t><![CDATA[ & more]]></w:t></w:r></w:p>",
       "Hello world & more\n\n"},
      {"no blank before the first word or after the last",
       "<w:p>" + tab + run("Indented") + tab + "</w:p><w:p><w:r><w:br w:type=\"page\"/></w:r></w:p>" + para("Next"),
       "Indented\n\nNext\n\n"},
      {"paragraphs of a cell stay apart",
       "<w:tbl><w:tr>" + cell(para("first") + para("second") + "<w:p/>" + para("third")) + "</w:tr></w:tbl>",
       "first second third "},
      {"paragraphs of a nested table's cell stay apart",
       "<w:tbl><w:tr>" + cell("<w:tbl><w:tr>" + cell(para("inner") + para("cell")) + "</w:tr></w:tbl>" + para("outer")) +
           "</w:tr></w:tbl>",
       "inner cell outer "},
      {"a text box's paragraphs are apart from the words around it",
       "<w:p>" + run("before") + "<w:r><w:drawing><w:txbxContent>" + para("box") + para("lines") +
           "</w:txbxContent></w:drawing></w:r>" + run("after") + "</w:p>",
       "before box lines after\n\n"},
      {"tab stops of the paragraph's properties are no tabs",
       "<w:p><w:pPr><w:tabs><w:tab w:val=\"left\" w:pos=\"720\"/></w:tabs></w:pPr>" + run("Stops") + "</w:p>",
       "Stops\n\n"},
  };
  // Each case gets its own item folder and therefore its own file and key, so pages from earlier
  // cases are never read back.
  TempDir dir;
  int n = 0;
  for (const Case& c : cases) {
    std::string path = write_docx(dir, "DOCXTAB" + std::to_string(++n), c.body);
    std::vector<std::string> chunks;
    ASSERT_EQ(parse_docx_file("tabs", false, path, chunks), 0) << c.what;
    auto pages = pages_with_file_key(mydocs_text_index(), key_of(path));
    ASSERT_EQ(pages.size(), 1u) << c.what;
    EXPECT_EQ(pages[0].text, c.text) << c.what;
  }
}

TEST(ParseDocx, ATableCellIsFoundByTheWordOfItsSecondParagraph) {
  TempDir dir;
  std::string path = write_docx(dir, "DOCXCEL1", "<w:tbl><w:tr>" + cell(para("cellfirst7d1") + para("cellsecond7d1")) +
                                                     cell(para("neighbour")) + "</w:tr></w:tbl>");
  std::vector<std::string> chunks;
  ASSERT_EQ(parse_docx_file("cells", false, path, chunks), 0);
  auto pages = pages_with_file_key(mydocs_text_index(), key_of(path));
  ASSERT_EQ(pages.size(), 1u);
  Searcher searcher(mydocs_text_index());
  // Finding the word of the cell's second paragraph as a whole word shows that paragraphs in a
  // cell are kept apart and not glued to each other.
  std::vector<int32_t> hits = searcher.search("cellsecond7d1", 10, 0);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(mydocs_text_index().getDocumentMeta(hits[0])->fileHash, key_of(path));
}

TEST(ParseDocx, LongDocumentsAreCutIntoChunksOfWholeParagraphs) {
  TempDir dir;
  // First paragraph: 9990 + 14 bytes of " docx-marker-2" + "\n\n" = 10006. The second adds 7002,
  // for 17008 ≥ 16384, so the chunk closes before the third paragraph (5002 bytes).
  std::string body = para(std::string(9990, 'a') + " docx-marker-2") + para(std::string(7000, 'b')) +
                     para(std::string(5000, 'c'));
  std::string path = write_docx(dir, "DOCXITM2", body);
  std::vector<std::string> chunks;
  // With the flag true the pages go to the private index, and the public index gets none of them.
  ASSERT_EQ(parse_docx_file("report", true, path, chunks), 0);
  auto pages = pages_with_file_key(mydocs_private_text_index(), key_of(path));
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0].text.size(), 17008u);
  EXPECT_EQ(pages[1].text, std::string(5000, 'c') + "\n\n");
  EXPECT_EQ(pages[1].pageNumber, 1) << "every chunk is page 1";
  // Both chunks belong to one document and share its metadata id.
  EXPECT_EQ(pages[0].meta->id, pages[1].meta->id);
  EXPECT_TRUE(pages_with_file_key(mydocs_text_index(), key_of(path)).empty());
}

TEST(ParseDocx, BrokenArchivesFailWithTheirMessageAndAreNotRecorded) {
  TempDir dir;
  auto docx = [&](const std::string& name, std::vector<ZipEntry> entries) {
    fs::path p = dir / "storage" / "BROKEN01" / name;
    velq::test::write_zip(p, entries);
    return p.string();
  };
  velq::test::write_file(dir / "plain.docx", "this is not a zip archive");
  std::string oversized = docx("big.docx", {{"word/document.xml", document_xml(para("big"))}});
  // The entry now declares a size of 0x7fffffff bytes, so the read is refused before anything is
  // inflated.
  velq::test::set_declared_size(oversized, "word/document.xml", 0x7fffffff);
  const std::string badxml = docx("badxml.docx", {{"word/document.xml", "<w:document><w:body>"}});
  struct Case {
    std::string path;
    int want;
    std::string message;
  } cases[] = {
      {(dir / "plain.docx").string(), -1, "Can't open file: " + (dir / "plain.docx").string()},
      {(dir / "missing.docx").string(), -1, "Can't open file: "},
      {dir.str(), -1, "Can't open file: "},
      {docx("nopart.docx", {{"word/other.xml", "<x/>"}}), -2, "Can't find word/document.xml in the zip package"},
      {docx("case.docx", {{"Word/Document.xml", document_xml(para("x"))}}), -2, "Can't find word/document.xml"},
      {badxml, -3, "XML parse failed: word/document.xml in " + badxml + ": no element found at line 1"},
      {docx("noroot.docx", {{"word/document.xml", "<w:other><w:body>" + para("hidden") + "</w:body></w:other>"}}),
       -4, ""},
      {oversized, -5, "Can't read word/document.xml in " + oversized + ": larger than the limit"},
  };
  // Codes traced from the cases: -1 when the file cannot be opened as a zip (a plain file, a
  // missing file or a folder); -2 when word/document.xml is missing (the name is matched
  // case-sensitively); -3 when the XML fails to parse; -4, with nothing printed, when the root is
  // not w:document; -5 when the part is over the size limit.
  for (const Case& c : cases) {
    std::vector<std::string> chunks;
    testing::internal::CaptureStderr();
    int got = parse_docx_file("x", false, c.path, chunks);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(got, c.want) << c.path;
    if (c.message.empty())
      EXPECT_EQ(err, "") << c.path;
    else
      EXPECT_NE(err.find(c.message), std::string::npos) << err;
    // Only files that exist have a key to look up; none of them may be recorded.
    if (auto key = tryFileSHA256(c.path)) EXPECT_FALSE(velq::test::has_file_key(mydocs_text_index(), *key)) << c.path;
  }
}

// A body part far larger than real ones (whose sizes are a few MiB) is
// refused before it costs its size in memory, whether its size is declared
// or found while inflating; the refusal leaves the file unrecorded and the
// next file indexes as usual.
TEST(ParseDocx, HugeBodyPartIsRefusedAndTheNextFileIndexes) {
  TempDir dir;
  const std::string empty_para = "<w:p><w:pPr><w:spacing w:after=\"0\"/></w:pPr></w:p>";
  std::string body;
  // A body just over 33 MiB of empty paragraphs, beyond the 32 MiB limit reported below, while the
  // empty paragraphs themselves add no text.
  body.reserve((size_t{33} << 20) + empty_para.size());
  while (body.size() < (size_t{33} << 20)) body += empty_para;
  fs::path honest = dir / "storage" / "HUGEDOC1" / "huge.docx";
  velq::test::write_zip(honest, {{"word/document.xml", document_xml(body + para("hidden"))}});
  // Frees the 33 MiB string before the next files are written.
  body = {};
  fs::path lying = dir / "storage" / "HUGEDOC2" / "huge.docx";
  fs::create_directories(lying.parent_path());
  fs::copy_file(honest, lying);
  // The copy declares only 1000 bytes, so the limit can only be found while inflating, not from
  // the declared size.
  velq::test::set_declared_size(lying, "word/document.xml", 1000);
  std::string next = write_docx(dir, "HUGEDOC3", para("docx-marker-huge"));

  for (const fs::path& path : {honest, lying}) {
    std::vector<std::string> chunks;
    testing::internal::CaptureStderr();
    EXPECT_EQ(parse_docx_file("huge", false, path.string(), chunks), -5) << path;
    std::string err = testing::internal::GetCapturedStderr();
    // Both the honest and the lying archive give the same single line with the 32 MiB limit.
    EXPECT_EQ(err, "Can't read word/document.xml in " + path.string() + ": larger than the limit of 32 MiB\n");
    EXPECT_FALSE(velq::test::has_file_key(mydocs_text_index(), key_of(path.string())));
  }
  std::vector<std::string> chunks;
  // A refused file does not stop the next parse: an ordinary file indexes as usual afterwards.
  ASSERT_EQ(parse_docx_file("next", false, next, chunks), 0);
  auto pages = pages_with_file_key(mydocs_text_index(), key_of(next));
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].text, "docx-marker-huge\n\n");
}

// Office Open XML parts never carry a DOCTYPE, and only a DOCTYPE can
// declare the entities that expand a small part into gigabytes of text: a
// part with one fails its file, whatever the DOCTYPE holds, with one line
// naming the file, and nothing of the file is recorded.
TEST(OfficeDoctype, APartWithADoctypeFailsItsFile) {
  TempDir dir;
  const std::string ns = "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"";
  auto docx = [&](const std::string& name, const std::string& xml) {
    fs::path p = dir / "storage" / "DOCTYPE1" / name;
    velq::test::write_zip(p, {{"word/document.xml", xml}});
    return p.string();
  };
  auto pptx = [&](const std::string& name, const std::string& slide2) {
    fs::path p = dir / "storage" / "DOCTYPE2" / name;
    velq::test::write_zip(p, {{"ppt/slides/slide1.xml", slide_xml({"fine slide"})}, {"ppt/slides/slide2.xml", slide2}});
    return p.string();
  };
  const std::string bomb_docx = dir.str() + "/bomb.docx";
  // The bomb helpers' bytes are built from the 1 MiB size argument; for the PPTX the DOCTYPE part
  // is the first slide, as the expected part name below shows.
  velq::test::write_file(bomb_docx, velq::test::docx_entity_bomb_bytes(size_t{1} << 20));
  const std::string bomb_pptx = dir.str() + "/bomb.pptx";
  velq::test::write_file(bomb_pptx, velq::test::pptx_entity_bomb_bytes(size_t{1} << 20, 2));
  struct Case {
    std::string path;
    bool is_docx;
    std::string part;
  } cases[] = {
      {bomb_docx, true, "word/document.xml"},
      {docx("bare.docx", std::string(kXmlHead) + "<!DOCTYPE w:document><w:document " + ns + "><w:body>" +
                             para("bare") + "</w:body></w:document>"),
       true, "word/document.xml"},
      {docx("unused.docx", "<!DOCTYPE w:document [<!ENTITY unused \"x\">]><w:document " + ns + "><w:body>" +
                               para("unused") + "</w:body></w:document>"),
       true, "word/document.xml"},
      {bomb_pptx, false, "ppt/slides/slide1.xml"},
      {pptx("second.pptx", "<!DOCTYPE p:sld><p:sld><a:t>doctype slide</a:t></p:sld>"), false, "ppt/slides/slide2.xml"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> chunks;
    // Starts at kIndexed, so a kFailed result proves the parser wrote the outcome.
    velq::FileOutcome outcome = velq::FileOutcome::kIndexed;
    testing::internal::CaptureStderr();
    const int got = c.is_docx ? parse_docx_file("x", false, c.path, chunks, &outcome)
                              : parse_pptx_file("x", false, c.path, chunks, &outcome);
    const std::string err = testing::internal::GetCapturedStderr();
    // A DOCTYPE fails a DOCX with -5 and a PPTX with -2, and the PPTX fails even when the DOCTYPE
    // is only in its second slide.
    EXPECT_EQ(got, c.is_docx ? -5 : -2) << c.path;
    EXPECT_EQ(outcome, velq::FileOutcome::kFailed) << c.path;
    EXPECT_EQ(err, "Can't read " + c.part + " in " + c.path +
                       ": it has a DOCTYPE declaration, which office documents never carry\n");
    EXPECT_FALSE(velq::test::has_file_key(mydocs_text_index(), key_of(c.path))) << c.path;
  }
}

// A part whose elements nest deeper than any real document fails its file
// with one line naming the part and the file, and nothing of the file is
// recorded; a document that reaches the limit exactly is indexed.
TEST(OfficeDepth, APartNestedPastTheLimitFailsItsFile) {
  const int limit = velq::kMaxOfficeXmlDepth;
  const std::string docx_head = std::string(kXmlHead) +
                                "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
                                "<w:body><w:p>";
  const std::string docx_tail = "</w:p></w:body></w:document>";
  // w:document, w:body, w:p and w:t are four levels.
  auto docx_runs = [&](int runs, bool closed) {
    return docx_head + repeat("<w:r>", runs) +
           (closed ? "<w:t>inner</w:t>" + repeat("</w:r>", runs) + docx_tail : std::string());
  };
  // p:sld, p:cSld, p:spTree, p:sp, p:txBody, a:r and a:t are seven levels.
  auto slide_paragraphs = [&](int paragraphs) {
    return std::string(kXmlHead) + "<p:sld><p:cSld><p:spTree><p:sp><p:txBody>" + repeat("<a:p>", paragraphs) +
           "<a:r><a:t>inner</a:t></a:r>" + repeat("</a:p>", paragraphs) +
           "</p:txBody></p:sp></p:spTree></p:cSld></p:sld>";
  };
  TempDir dir;
  int n = 0;
  struct Case {
    const char* what;
    bool is_docx;
    std::string xml;
    std::string text;  // empty: the file fails
  } cases[] = {
      {"runs opened and never closed", true, docx_runs(200000, false), ""},
      {"runs nested and closed", true, docx_runs(200000, true), ""},
      {"runs just under the limit", true, docx_runs(limit - 4, true), "inner\n\n"},
      {"a slide of nested paragraphs", false, slide_paragraphs(200000), ""},
      {"a slide just under the limit", false, slide_paragraphs(limit - 7), "fine slide \ninner \n"},
  };
  for (const Case& c : cases) {
    fs::path path = dir / "storage" / ("DEEPDOC" + std::to_string(++n)) / (c.is_docx ? "deep.docx" : "deep.pptx");
    const std::string part = c.is_docx ? "word/document.xml" : "ppt/slides/slide2.xml";
    if (c.is_docx)
      velq::test::write_zip(path, {{part, c.xml}});
    else
      velq::test::write_zip(path, {{"ppt/slides/slide1.xml", slide_xml({"fine slide"})}, {part, c.xml}});
    std::vector<std::string> chunks;
    // Starts at kFailed, so the cases that index prove the parser wrote kIndexed.
    velq::FileOutcome outcome = velq::FileOutcome::kFailed;
    testing::internal::CaptureStderr();
    const int got = c.is_docx ? parse_docx_file("x", false, path.string(), chunks, &outcome)
                              : parse_pptx_file("x", false, path.string(), chunks, &outcome);
    const std::string err = testing::internal::GetCapturedStderr();
    const auto pages = pages_with_file_key(mydocs_text_index(), key_of(path.string()));
    // An empty expected text marks a case whose file must fail: docx -5, pptx -2, one line of
    // error, and no key recorded.
    if (c.text.empty()) {
      EXPECT_EQ(got, c.is_docx ? -5 : -2) << c.what;
      EXPECT_EQ(outcome, velq::FileOutcome::kFailed) << c.what;
      EXPECT_EQ(err, "Can't read " + part + " in " + path.string() + ": its elements nest deeper than 1000 levels\n")
          << c.what;
      EXPECT_FALSE(velq::test::has_file_key(mydocs_text_index(), key_of(path.string()))) << c.what;
    } else {
      EXPECT_EQ(got, 0) << c.what;
      EXPECT_EQ(outcome, velq::FileOutcome::kIndexed) << c.what;
      EXPECT_EQ(err, "") << c.what;
      ASSERT_EQ(pages.size(), 1u) << c.what;
      EXPECT_EQ(pages[0].text, c.text) << c.what;
    }
  }
}

// --- PPTX ------------------------------------------------------------------

TEST(ParsePptx, SlidesNotesAndChartsInArchiveOrder) {
  // The deck mixes parts that are text (slides, notes slides, charts) with ones that are not
  // (rels, layouts), plus one broken slide and one empty slide.
  TempDir dir;
  fs::path path = dir / "storage" / "PPTXITM1" / "deck.pptx";
  velq::test::write_zip(path, {
                                  {"[Content_Types].xml", "<Types/>"},
                                  {"ppt/slides/slide10.xml", slide_xml({"Tenth", "pptx-marker-1"})},
                                  {"ppt/slides/_rels/slide10.xml.rels", slide_xml({"rels are not text"})},
                                  {"ppt/slides/slide2.xml", slide_xml({"Second", " ", "slide"})},
                                  {"ppt/slideLayouts/slideLayout1.xml", slide_xml({"layout"})},
                                  {"ppt/notesSlides/notesSlide2.xml", slide_xml({"Speaker note"})},
                                  {"ppt/charts/chart1.xml", chart_xml("Revenue", {"12", "", "34.5"})},
                                  {"ppt/slides/slide3.xml", "<p:sld><a:t>broken"},
                                  {"ppt/slides/slide4.xml", slide_xml({})},
                              });
  std::vector<std::string> chunks;
  testing::internal::CaptureStderr();
  // The broken slide3 does not fail the file: it returns 0, prints one line, and the other parts
  // are still indexed.
  ASSERT_EQ(parse_pptx_file("deck", false, path.string(), chunks), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string line = "Can't read ppt/slides/slide3.xml in " + path.string() + ": ";
  const std::string end = "; the other parts are indexed\n";
  // rfind at 0 returning 0 means the error starts with the line naming slide3 and the file.
  EXPECT_EQ(err.rfind(line, 0), 0u) << err;
  EXPECT_NE(err.find("at line 1"), std::string::npos) << err;
  EXPECT_TRUE(err.size() > end.size() && err.ends_with(end)) << err;
  auto pages = pages_with_file_key(mydocs_text_index(), key_of(path.string()));
  ASSERT_EQ(pages.size(), 1u);
  // Parts follow archive order, not slide numbers: slide10, slide2, the notes slide, then the
  // chart. Each part ends with "\n". In slide2 the value " " gives the three spaces in "Second
  // slide". The chart's empty value adds nothing, and rels, layouts and the empty slide4 add no
  // text.
  EXPECT_EQ(pages[0].text, "Tenth pptx-marker-1 \nSecond   slide \nSpeaker note \nRevenue 12 34.5 \n");
  EXPECT_EQ(pages[0].meta->key, "PPTXITM1");
  EXPECT_EQ(pages[0].meta->fileName, "deck");
  EXPECT_EQ(pages[0].pageNumber, 1);
}

TEST(ParsePptx, TwoFilesGetTwoIdsAndATextlessFileIsRecordedOnce) {
  TempDir dir;
  fs::path a = dir / "a.pptx", b = dir / "b.pptx", empty = dir / "empty.pptx";
  velq::test::write_zip(a, {{"ppt/slides/slide1.xml", slide_xml({"deck a pptx-marker-2"})}});
  velq::test::write_zip(b, {{"ppt/slides/slide1.xml", slide_xml({"deck b pptx-marker-2"})}});
  velq::test::write_zip(empty, {{"ppt/media/image1.png", "png"}, {"ppt/slides/slide1.xml", slide_xml({})}});
  std::vector<std::string> chunks;
  ASSERT_EQ(parse_pptx_file("a", false, a.string(), chunks), 0);
  ASSERT_EQ(parse_pptx_file("b", false, b.string(), chunks), 0);
  auto pa = pages_with_file_key(mydocs_text_index(), key_of(a.string()));
  auto pb = pages_with_file_key(mydocs_text_index(), key_of(b.string()));
  ASSERT_EQ(pa.size(), 1u);
  ASSERT_EQ(pb.size(), 1u);
  // Two different files get two different document ids.
  EXPECT_NE(pa[0].meta->id, pb[0].meta->id);

  int before = get_total_docs();
  // A deck with no text is still recorded as one document with no pages, and parsing it again adds
  // nothing more.
  ASSERT_EQ(parse_pptx_file("empty", false, empty.string(), chunks), 0);
  EXPECT_EQ(get_total_docs(), before + 1);
  EXPECT_TRUE(velq::test::has_file_key(mydocs_text_index(), key_of(empty.string())));
  EXPECT_TRUE(pages_with_file_key(mydocs_text_index(), key_of(empty.string())).empty());
  ASSERT_EQ(parse_pptx_file("empty", false, empty.string(), chunks), 0);
  EXPECT_EQ(get_total_docs(), before + 1);
}

TEST(ParsePptx, LongDecksAreChunkedPastTheThreshold) {
  TempDir dir;
  fs::path path = dir / "long.pptx";
  // Each slide's text is 8190 bytes plus the space and the line feed: two
  // slides make exactly 16384 bytes, which do not close the chunk yet.
  std::string text(8190, 's');
  velq::test::write_zip(path, {{"ppt/slides/slide1.xml", slide_xml({text})},
                               {"ppt/slides/slide2.xml", slide_xml({text})},
                               {"ppt/slides/slide3.xml", slide_xml({"pptx-marker-3"})},
                               {"ppt/slides/slide4.xml", slide_xml({"tail"})}});
  std::vector<std::string> chunks;
  ASSERT_EQ(parse_pptx_file("long", false, path.string(), chunks), 0);
  auto pages = pages_with_file_key(mydocs_text_index(), key_of(path.string()));
  ASSERT_EQ(pages.size(), 2u);
  // Slides one and two make 8192 + 8192 = 16384 bytes, which does not pass the threshold.
  // "pptx-marker-3 \n" adds 15, making 16399, which closes the chunk, so "tail \n" starts the
  // second.
  EXPECT_EQ(pages[0].text.size(), 16384u + 15u);
  EXPECT_EQ(pages[1].text, "tail \n");
}

TEST(ParsePptx, BrokenArchivesAndOversizedPartsFailTheFileOnly) {
  TempDir dir;
  velq::test::write_file(dir / "plain.pptx", "PK but not really");
  fs::path big = dir / "big.pptx";
  velq::test::write_zip(big, {{"ppt/slides/slide1.xml", slide_xml({"fine"})},
                              {"ppt/slides/slide2.xml", slide_xml({"declared huge"})}});
  velq::test::set_declared_size(big, "ppt/slides/slide2.xml", 0x7fffffff);
  std::vector<std::string> chunks;

  testing::internal::CaptureStderr();
  // PPTX reports an unopenable file with -1 and the wording "Can not open file", not the DOCX
  // wording.
  EXPECT_EQ(parse_pptx_file("plain", false, (dir / "plain.pptx").string(), chunks), -1);
  // A slide declaring 0x7fffffff bytes fails the whole deck with -2, even though slide1 is fine.
  EXPECT_EQ(parse_pptx_file("big", false, big.string(), chunks), -2);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Can not open file: " + (dir / "plain.pptx").string()), std::string::npos) << err;
  EXPECT_NE(err.find("Can't read ppt/slides/slide2.xml in " + big.string() + ": larger than the limit"),
            std::string::npos)
      << err;
  EXPECT_FALSE(velq::test::has_file_key(mydocs_text_index(), key_of(big.string())))
      << "a failed file is left for a later attempt";
}

// Without a DOCTYPE a part's text is never longer than the part, yet the
// parts of one presentation may together hold more text than any real file:
// past the cap on a file's text the file fails, and is not recorded cut
// short, while the text taken so far stays within the cap.
TEST(ParsePptx, TextBeyondTheFileCapFailsTheFile) {
  TempDir dir;
  // Each slide holds about 24 MiB of text; 24 + 24 = 48 MiB fits under the 64 MiB file cap, and
  // the third slide would bring it to about 72 MiB, so slide3 is the part that is named.
  fs::path path = dir / "wordy.pptx";
  {
    std::string slide = std::string(kXmlHead) + "<p:sld><a:t>";
    const std::string words = "many words on a slide ";
    while (slide.size() < (size_t{24} << 20)) slide += words;
    slide += "</a:t></p:sld>";
    velq::test::write_zip(path, {{"ppt/slides/slide1.xml", slide},
                                 {"ppt/slides/slide2.xml", slide},
                                 {"ppt/slides/slide3.xml", slide}});
  }
  std::vector<std::string> chunks;
  velq::FileOutcome outcome = velq::FileOutcome::kIndexed;
  testing::internal::CaptureStderr();
  EXPECT_EQ(parse_pptx_file("wordy", false, path.string(), chunks, &outcome), -2);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(outcome, velq::FileOutcome::kFailed);
  EXPECT_EQ(err, "Can't read ppt/slides/slide3.xml in " + path.string() +
                     ": the file's text is larger than the limit of 64 MiB\n");
  EXPECT_FALSE(velq::test::has_file_key(mydocs_text_index(), key_of(path.string())));
}

TEST(ZipReader, CapsTheDeclaredAndTheInflatedSize) {
  TempDir dir;
  fs::path path = dir / "a.zip";
  // "lying" holds 100000 bytes but will declare only 10.
  velq::test::write_zip(path, {{"small", "12345"}, {"lying", std::string(100000, 'z')}});
  velq::test::set_declared_size(path, "lying", 10);
  std::string error;
  auto zip = velq::ZipReader::open(path.string(), error);
  ASSERT_TRUE(zip) << error;
  EXPECT_EQ(zip->entry_count(), 2u);
  ASSERT_EQ(zip->find("small"), 0u);
  // Entry names are matched case-sensitively, and a missing name gives nullopt.
  EXPECT_EQ(zip->find("SMALL"), std::nullopt);
  std::string got;
  auto collect = [&](std::string_view block) {
    got += block;
    return true;
  };
  // read_blocks(index, cap, callback) passes the inflated bytes block by block; here the cap
  // equals the size, so it succeeds.
  EXPECT_EQ(zip->read_blocks(0, 5, collect), velq::ZipReadStatus::kOk);
  EXPECT_EQ(got, "12345");
  got.clear();
  // A declared size of 5 over a cap of 4 is refused before the callback ever sees a byte.
  EXPECT_EQ(zip->read_blocks(0, 4, collect), velq::ZipReadStatus::kTooLarge);
  EXPECT_EQ(got, "") << "a declared size over the cap is refused before inflating";
  // The entry declares 10 bytes but inflates to 100000, so reading stops once the 1000-byte cap is
  // passed, and at most 1000 bytes reach the callback.
  EXPECT_NE(zip->read_blocks(1, 1000, collect), velq::ZipReadStatus::kOk)
      << "more bytes than declared never pass the cap";
  EXPECT_LE(got.size(), 1000u);
  // A callback that returns false stops the read with kStopped.
  EXPECT_EQ(zip->read_blocks(0, 5, [](std::string_view) { return false; }), velq::ZipReadStatus::kStopped);

  velq::test::write_file(dir / "empty", "");
  // An empty file is not a zip archive, and a folder cannot be opened as one.
  EXPECT_FALSE(velq::ZipReader::open((dir / "empty").string(), error));
  EXPECT_FALSE(velq::ZipReader::open(dir.str(), error)) << "a folder is refused";
}

}  // namespace
