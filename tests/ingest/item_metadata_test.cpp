#include "ingest/item_metadata.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "ingest/attachment_text.h"
#include "support/pdf_writer.h"
#include "support/temp_dir.h"

namespace {

using nlohmann::json;
using velq::test::TempDir;
using velq::test::write_file;

// Builds an element that passes validation, with annotation and notes present even when empty or
// null, so each test changes only the field it checks.
json item(const std::string& key, const std::string& abstract) {
  return {{"key", key},       {"title", "A title"}, {"abstractNote", abstract}, {"annotation", ""},
          {"creators", {"A"}}, {"notes", json()},    {"tags", json::array()},    {"collections", {"C1", "C2"}}};
}

std::optional<DocumentMeta> pushed(const std::string& key) {
  // Holds the store's own mutex and returns a copy, so nothing refers into the map once the lock
  // is gone.
  std::lock_guard lock(g_extra_meta_mutex);
  auto it = extraDocsMeta.find(key);
  if (it == extraDocsMeta.end()) return std::nullopt;
  return it->second;
}

void write_item_pdf(const TempDir& dir, const std::string& key, const std::string& name,
                    const std::vector<velq::test::PdfPageSpec>& pages) {
  velq::test::PdfSpec spec;
  spec.pages = pages;
  // Writes the PDF where the reader looks: storage, then the key, then the file name.
  write_file(dir / "storage" / key / name, velq::test::build_pdf(spec));
}

TEST(AttachmentText, FirstPdfOfTheItemFolderFirstPageWithText) {
  TempDir dir;
  using velq::test::page_of_lines;
  // Two blank pages come before the first text, and b.pdf sorts before c.pdf, so c.pdf is never
  // read.
  write_item_pdf(dir, "ATTACH01", "b.pdf",
                 {velq::test::PdfPageSpec{}, velq::test::PdfPageSpec{}, page_of_lines({"third page"}),
                  page_of_lines({"fourth page"})});
  write_item_pdf(dir, "ATTACH01", "c.pdf", {page_of_lines({"later name"})});
  write_file(dir / "storage" / "ATTACH01" / "a.pdf.txt", "not a pdf name");
  write_file(dir / "storage" / "ATTACH02" / "notes.txt", "x");
  write_file(dir / "storage" / "ATTACH03" / "broken.pdf", "not a pdf at all");

  // A page's text is followed by "\n\n"; the blank pages contribute nothing.
  EXPECT_EQ(get_first_page_content_by_key(dir.str(), "ATTACH01", true), "third page\n\n");
  EXPECT_EQ(get_first_page_content_by_key(dir.str(), "ATTACH01", false), "third page\n\nfourth page\n\n")
      << "pages joined as the library gives them, nothing added between";
  testing::internal::CaptureStderr();
  // A folder with no file ending in .pdf gives "" and prints nothing, while an unparsable PDF
  // below gives "" with a load-failure message.
  EXPECT_EQ(get_first_page_content_by_key(dir.str(), "ATTACH02", true), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "no PDF, no message";
  testing::internal::CaptureStderr();
  EXPECT_EQ(get_first_page_content_by_key(dir.str(), "ATTACH03", true), "");
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Failed to load document. Error code: "), std::string::npos);

  // Only storage keys are joined into the path, and only under a data folder.
  write_item_pdf(dir, "ATTACH01/../ATTACH04", "x.pdf", {page_of_lines({"escaped"})});
  // A PDF exists at storage/ATTACH01/../ATTACH04, yet that key is refused like the others; a
  // prefix of a real key ("ATTACH0") and the empty key find nothing.
  for (const char* key : {"../storage/ATTACH01", "ATTACH0", "ATTACH01/..", "", "ATTACH01/../ATTACH04"})
    EXPECT_EQ(get_first_page_content_by_key(dir.str(), key, true), "") << key;
  EXPECT_EQ(get_first_page_content_by_key("", "ATTACH01", true), "");
}

TEST(AttachmentText, AnAttachmentOverTheSizeBoundIsNotParsed) {
  // A 1 GiB sparse file costs no disk, but parsing it in this process took
  // seconds and gigabytes under the PDF lock.
  TempDir dir;
  const std::filesystem::path big = dir / "storage" / "SPARSE01" / "big.pdf";
  write_file(big, "%PDF-1.4\n");
  // The file grows to 1 GiB while holding only a header. The size check rejects it before parsing
  // and names the path.
  std::filesystem::resize_file(big, uint64_t{1} << 30);
  testing::internal::CaptureStderr();
  EXPECT_EQ(get_first_page_content_by_key(dir.str(), "SPARSE01", true), "");
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("File too large: " + big.string()), std::string::npos) << said;
}

TEST(ExtraDocsMeta, StoringLeavesShortAbstractsWithAStoredPdfForLater) {
  TempDir dir;
  write_item_pdf(dir, "LATER001", "p.pdf", {velq::test::page_of_lines({"Later first page"})});
  write_item_pdf(dir, "LATER002", "p.pdf", {velq::test::page_of_lines({"Not read"})});
  json docs = json::array({item("LATER001", "short"), item("LATER002", std::string(100, 'l')),
                           item("LATER003", "no pdf")});
  // Only LATER001 has both an abstract under 100 bytes and a stored PDF. A 100-byte abstract, or
  // no PDF, leaves nothing to read later.
  std::vector<velq::ShortAbstract> later = velq::store_pushed_item_metadata(docs, dir.str());
  ASSERT_EQ(later.size(), 1u) << "a long abstract, or no stored PDF: nothing to read";
  EXPECT_EQ(later[0].key, "LATER001");
  EXPECT_EQ(later[0].pdfPath, (dir / "storage" / "LATER001" / "p.pdf").string());
  EXPECT_EQ(pushed("LATER001")->abstract, "short") << "stored as pushed, no PDF read yet";

  // Pushed again with another abstract before the read: the read is stale.
  velq::store_pushed_item_metadata(json::array({item("LATER001", "newer")}), dir.str());
  velq::fill_short_abstracts(later);
  EXPECT_EQ(pushed("LATER001")->abstract, "newer");
  velq::store_pushed_item_metadata(json::array({item("LATER001", "short")}), dir.str());
  velq::fill_short_abstracts(later);
  // Once the stored abstract again equals the one recorded at push time, the deferred read applies
  // its first-page text.
  EXPECT_EQ(pushed("LATER001")->abstract, "Later first page\n\n");
}

TEST(ExtraDocsMeta, ShortAbstractsTakeTheFirstPageText) {
  TempDir dir;
  using velq::test::page_of_lines;
  std::vector<std::string> lines;
  // Fifty lines of two-byte characters make the first page longer than 1024 bytes, so the cut can
  // fall inside a character.
  for (int i = 0; i < 50; ++i) lines.push_back("line " + std::to_string(i) + " \xc3\xa9t\xc3\xa9 \xc3\xa9t\xc3\xa9 \xc3\xa9t\xc3\xa9");
  write_item_pdf(dir, "SHORTAB1", "p.pdf", {page_of_lines({"Short first page"})});
  write_item_pdf(dir, "SHORTAB2", "p.pdf", {page_of_lines({"Not used"})});
  write_item_pdf(dir, "SHORTAB3", "p.pdf", {page_of_lines(lines, 8)});

  json docs = json::array({item("SHORTAB1", std::string(99, 'x')), item("SHORTAB2", std::string(100, 'y')),
                           item("SHORTAB3", ""), item("SHORTAB4", "kept: no PDF")});
  // Stores the elements and fills their short abstracts in one call.
  getExtraDocsMeta(docs, dir.str());

  EXPECT_EQ(pushed("SHORTAB1")->abstract, "Short first page\n\n") << "99 bytes are replaced";
  EXPECT_EQ(pushed("SHORTAB2")->abstract, std::string(100, 'y')) << "100 bytes stay";
  std::string full = get_first_page_content_by_key(dir.str(), "SHORTAB3", true);
  ASSERT_GT(full.size(), 1100u);
  std::string cut = pushed("SHORTAB3")->abstract;
  EXPECT_LE(cut.size(), 1024u);
  // The cut stops up to three bytes short of 1024, so that no partial character is kept.
  EXPECT_GE(cut.size(), 1021u);
  EXPECT_EQ(full.compare(0, cut.size(), cut), 0);
  // A byte whose top two bits are 10 continues a character, so the byte after the cut must not be
  // one.
  EXPECT_NE(static_cast<unsigned char>(full[cut.size()]) & 0xC0, 0x80) << "the cut ends on a whole character";
  EXPECT_EQ(pushed("SHORTAB4")->abstract, "kept: no PDF") << "an item without readable text keeps what was pushed";

  const DocumentMeta one = *pushed("SHORTAB1");
  EXPECT_EQ(one.key, "SHORTAB1");
  EXPECT_EQ(one.creators, std::vector<std::string>{"A"});
  EXPECT_TRUE(one.notes.empty() && one.tags.empty());
  EXPECT_EQ(one.collections, (std::vector<std::string>{"C1", "C2"}));
  EXPECT_EQ(one.title, "A title") << "kept for items indexed from their PDFs";
  // Gives the stored title for a pushed key, and "" for a key never pushed.
  EXPECT_EQ(velq::pushed_item_title("SHORTAB1"), "A title");
  EXPECT_EQ(velq::pushed_item_title("NEVERPUSHED"), "");
  DocumentMeta file;
  file.key = "SHORTAB1";
  file.title = "Detected";
  velq::merge_pushed_item_metadata(file);
  EXPECT_EQ(file.title, "Detected") << "a file's own title is not replaced";
  EXPECT_EQ(one.id, -6);
}

TEST(ExtraDocsMeta, ASecondPushReplacesTheEntryWhole) {
  TempDir dir;
  json first = item("REPLACE1", std::string(120, 'a'));
  first["tags"] = {"old"};
  getExtraDocsMeta(json::array({first}), dir.str());
  getExtraDocsMeta(json::array({item("REPLACE1", std::string(130, 'b'))}), dir.str());
  EXPECT_EQ(pushed("REPLACE1")->abstract, std::string(130, 'b'));
  // The tags from the first push are gone, because the entry is replaced, not merged.
  EXPECT_TRUE(pushed("REPLACE1")->tags.empty());
  getExtraDocsMeta(json(), dir.str());  // null stores nothing and is no error
}

TEST(ExtraDocsMeta, MalformedElementsFailTheWholePushWithAClearMessage) {
  TempDir dir;
  // Each helper yields a valid element with one field changed or removed, so the error message
  // names that field.
  auto with = [](const char* key, json value) {
    json element = item("GOODKEY1", std::string(200, 'g'));
    element[key] = std::move(value);
    return element;
  };
  auto without = [](const char* key) {
    json element = item("GOODKEY1", std::string(200, 'g'));
    element.erase(key);
    return element;
  };
  struct Case {
    json docs;
    std::string message;
  } cases[] = {
      {json::object(), "Invalid parameter: docs must be an array"},
      {"text", "Invalid parameter: docs must be an array"},
      {json::array({item("FAILKEY1", std::string(200, 'f')), 5}), "docs[1]: Invalid parameter: docs must be an array of objects"},
      {json::array({with("creators", "Ada")}), "docs[0]: Invalid parameter: creators must be an array of strings"},
      {json::array({with("tags", {"a", 1})}), "docs[0]: Invalid parameter: tags must be an array of strings"},
      {json::array({with("abstractNote", json())}), "docs[0]: Invalid parameter: abstractNote must be a string"},
      {json::array({with("title", 3)}), "docs[0]: Invalid parameter: title must be a string"},
      {json::array({with("key", "")}), "docs[0]: Missing required parameter: key"},
      {json::array({with("key", 12345678)}), "docs[0]: Invalid parameter: key must be a non-empty string"},
      {json::array({without("annotation")}), "docs[0]: Missing required parameter: annotation"},
      {json::array({without("notes")}), "docs[0]: Missing required parameter: notes"},
  };
  // Each bad push must throw with the exact message. Errors in an element are prefixed with its
  // index in docs.
  for (const Case& c : cases) {
    try {
      getExtraDocsMeta(c.docs, dir.str());
      ADD_FAILURE() << "accepted " << c.docs.dump();
    } catch (const std::exception& e) {
      EXPECT_EQ(std::string(e.what()), c.message) << c.docs.dump();
    }
  }
  // FAILKEY1 came before the bad element but was not stored, so the whole array is checked before
  // anything is written.
  EXPECT_FALSE(pushed("FAILKEY1")) << "an element before the bad one is not stored either";
  EXPECT_FALSE(pushed("GOODKEY1"));
}

}  // namespace
