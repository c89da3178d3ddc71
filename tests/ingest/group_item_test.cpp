/*
 * Checks how a pushed group item, given as JSON, becomes text and an index entry: creator names
 * are gathered from several shapes, annotation text and comment are joined, and the title,
 * abstract, note and annotation form one text. Indexing adds one page whose file key is the
 * source, a colon and the item key, and returns 1 when added, 0 when skipped or already present
 * and -1 for a deletion. The later tests add a concurrent push of one key and the wait on a
 * ReadyLatch, which throws IndexNotReadyError when the latch stays unset past the wait.
 */
#include "ingest/group_item.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "indexed_pages.h"
#include "textindex/inverted_index.h"

namespace {

using nlohmann::json;
using velq::test::has_file_key;
using velq::test::pages_with_file_key;

// With the latch already set, a zero wait lets each push go ahead at once.
constexpr std::chrono::milliseconds kNoWait{0};

// A set latch, as after the start-up load.
const velq::ReadyLatch& loaded_latch() {
  // Function-local static, so every push shares one latch, and it is set before it is returned.
  static velq::ReadyLatch latch;
  latch.set();
  return latch;
}

// The default source gives file keys such as "zotero-group:42:DEL1", which the read-back checks
// below look for.
int push(InvertedIndex& index, const json& item, const std::string& source = "zotero-group:42") {
  return velq::index_group_item_into(index, loaded_latch(), kNoWait, item, source);
}

TEST(GroupItemFields, CreatorsInEveryForm) {
  const json item = {{"creators",
                      {"Whole Name", "", {{"name", "Org Name"}}, {{"firstName", "Ada"}, {"lastName", "Lovelace"}},
                       {{"lastName", "Solo"}}, {{"firstName", "First"}}, 42, nullptr,
                       {{"name", 7}, {"firstName", "Fallback"}, {"lastName", "Used"}}, {{"firstName", ""}},
                       {{"lastName", ""}}}}};
  // Eleven entries give seven names: a string is kept even when empty, a string "name" wins, first
  // and last names join with a space, and either one alone stands. A number or null is dropped, a
  // non-string "name" falls back to the two parts, and parts that are both empty give no name.
  EXPECT_EQ(velq::group_item_creators(item),
            (std::vector<std::string>{"Whole Name", "", "Org Name", "Ada Lovelace", "Solo", "First",
                                      "Fallback Used"}));
  // A creators field that is not an array gives no names and is no error.
  EXPECT_TRUE(velq::group_item_creators(json{{"creators", "not an array"}}).empty());
}

TEST(GroupItemFields, AnnotationText) {
  struct Case {
    const char* what;
    json item;
    std::string want;
  } cases[] = {
      {"text and comment", {{"annotation", {{"text", "marked"}, {"comment", "why"}}}}, "marked why"},
      {"comment alone", {{"annotation", {{"comment", "why"}}}}, "why"},
      {"text alone", {{"annotation", {{"text", "marked"}, {"comment", 3}}}}, "marked"},
      {"empty text, comment", {{"annotation", {{"text", ""}, {"comment", "why"}}}}, "why"},
      {"not an object", {{"annotation", "marked"}}, ""},
      {"absent", json::object(), ""},
  };
  // A non-string comment or an empty text counts as absent, so no stray space is left; an
  // annotation that is not an object gives "".
  for (const auto& c : cases) EXPECT_EQ(velq::group_item_annotation_text(c.item), c.want) << c.what;
}

TEST(GroupItemFields, TextJoinsTheNonEmptyParts) {
  struct Case {
    const char* what;
    json item;
    std::string want;
  } cases[] = {
      {"all parts",
       {{"title", "T"}, {"abstractNote", "A"}, {"noteHtml", "<p>N</p>"}, {"annotation", {{"text", "H"}}}},
       "T\n\nA\n\n<p>N</p>\n\nH"},
      {"no title, an abstract", {{"abstractNote", "A"}}, "\n\nA"},
      {"empty note adds no paragraph", {{"title", "T"}, {"noteHtml", ""}, {"annotation", {{"comment", "C"}}}},
       "T\n\nC"},
      {"wrong types count as absent", {{"title", 1}, {"abstractNote", json::array()}, {"noteHtml", false}}, ""},
  };
  // Parts are joined by a blank line, but the title keeps its slot even when absent ("\n\nA"),
  // while an empty note adds nothing. Values of the wrong type count as absent.
  for (const auto& c : cases) EXPECT_EQ(velq::group_item_text(c.item), c.want) << c.what;
}

TEST(GroupItemIndexing, ResultCodes) {
  InvertedIndex index;
  struct Case {
    const char* what;
    json item;
    int want;
  } cases[] = {
      {"key is a number", {{"key", 12}, {"title", "x"}}, 0},
      {"no key", {{"title", "x"}}, 0},
      {"not an object", json::array({"key", "K"}), 0},
      {"deleted", {{"key", "DEL1"}, {"deleted", true}}, -1},
      {"deleted false", {{"key", "LIVE1"}, {"deleted", false}}, 1},
      {"deleted as a string is ignored", {{"key", "LIVE2"}, {"deleted", "true"}}, 1},
  };
  // Only a string key in an object is indexed; anything else returns 0. Only a boolean true marks
  // a deletion, so the string "true" is indexed like a live item.
  for (const auto& c : cases) EXPECT_EQ(push(index, c.item), c.want) << c.what;
  EXPECT_FALSE(has_file_key(index, "zotero-group:42:DEL1"));
  EXPECT_TRUE(pages_with_file_key(index, "zotero-group:42:DEL1").empty());
  // Only LIVE1 and LIVE2 were added, so the deleted item leaves no page behind.
  EXPECT_EQ(index.getUniqueFileCount(), 2);
}

TEST(GroupItemIndexing, PageAndMetadata) {
  InvertedIndex index;
  const json item = {{"key", "ABCD1234"},
                     {"title", "Deep Sea Vents"},
                     {"abstractNote", "Chemistry of vents."},
                     {"date", "2021-03-04"},
                     {"creators", {"Ann Author", {{"firstName", "Bo"}, {"lastName", "Writer"}}}},
                     {"tags", {"ocean", 5, "vents"}},
                     {"collections", {"Marine"}},
                     {"noteHtml", "<p>Read again</p>"},
                     {"annotation", {{"text", "hot water"}, {"comment", "key point"}, {"page", 3}}},
                     {"extra", "kept in the store only"}};
  ASSERT_EQ(push(index, item), 1);
  auto pages = pages_with_file_key(index, "zotero-group:42:ABCD1234");
  ASSERT_EQ(pages.size(), 1u);
  const auto& meta = *pages[0].meta;
  EXPECT_EQ(pages[0].pageNumber, 1);
  // The page text is the group_item_text join; the numeric tag is dropped, and "extra" reaches no
  // field. fileName stays empty because no file was read.
  EXPECT_EQ(pages[0].text, "Deep Sea Vents\n\nChemistry of vents.\n\n<p>Read again</p>\n\nhot water key point");
  EXPECT_EQ(meta.key, "ABCD1234");
  EXPECT_EQ(meta.totalPages, 1);
  EXPECT_EQ(meta.title, "Deep Sea Vents");
  EXPECT_EQ(meta.abstract, "Chemistry of vents.");
  EXPECT_EQ(meta.publishTime, "2021-03-04");
  EXPECT_EQ(meta.creators, (std::vector<std::string>{"Ann Author", "Bo Writer"}));
  EXPECT_EQ(meta.tags, (std::vector<std::string>{"ocean", "vents"}));
  EXPECT_EQ(meta.collections, (std::vector<std::string>{"Marine"}));
  EXPECT_EQ(meta.notes, (std::vector<std::string>{"<p>Read again</p>"}));
  EXPECT_EQ(meta.annotation, "hot water key point");
  EXPECT_TRUE(meta.fileName.empty());
}

TEST(GroupItemIndexing, SecondPushAddsNothingAndKeepsTheFirstText) {
  InvertedIndex index;
  ASSERT_EQ(push(index, {{"key", "K1"}, {"title", "First"}}), 1);
  // The repeated key returns 0 and the text is not replaced. The later deletion returns -1, yet
  // the first page can still be read back.
  EXPECT_EQ(push(index, {{"key", "K1"}, {"title", "Changed"}}), 0);
  EXPECT_EQ(push(index, {{"key", "K1"}, {"deleted", true}}), -1);
  auto pages = pages_with_file_key(index, "zotero-group:42:K1");
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].text, "First");
  // The same key in another group is another item.
  EXPECT_EQ(push(index, {{"key", "K1"}, {"title", "Other group"}}, "zotero-group:7"), 1);
  EXPECT_EQ(pages_with_file_key(index, "zotero-group:7:K1").size(), 1u);
  EXPECT_EQ(index.getUniqueFileCount(), 2);
}

TEST(GroupItemIndexing, ConcurrentPushesOfOneNewItemAddItOnce) {
  InvertedIndex index;
  constexpr int kThreads = 20;
  std::atomic<int> added{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      while (!go.load()) std::this_thread::yield();
      // Every thread spins until go is set, so all 20 push at about the same moment; exactly one
      // of them may see 1.
      if (push(index, {{"key", "RACE"}, {"title", "Once"}}) == 1) ++added;
    });
  }
  go = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(added.load(), 1);
  EXPECT_EQ(pages_with_file_key(index, "zotero-group:42:RACE").size(), 1u);
  EXPECT_EQ(index.getUniqueFileCount(), 1);
}

TEST(GroupItemIndexing, WaitsForTheStartUpLoad) {
  InvertedIndex index;
  const json item = {{"key", "EARLY"}, {"title", "Pushed during the load"}};
  velq::ReadyLatch loading;
  // The latch is never set, so after 20 ms the push throws and records nothing.
  EXPECT_THROW(velq::index_group_item_into(index, loading, std::chrono::milliseconds(20), item, "zotero-group:1"),
               velq::IndexNotReadyError);
  EXPECT_FALSE(has_file_key(index, "zotero-group:1:EARLY"));
  // Skips and deletions record nothing, so they need no wait.
  EXPECT_EQ(velq::index_group_item_into(index, loading, kNoWait, json{{"key", 1}}, "zotero-group:1"), 0);

  // The latch is set from another thread while the push waits up to 30 s, so the push finishes and
  // returns 1.
  std::thread loader([&] { loading.set(); });
  EXPECT_EQ(velq::index_group_item_into(index, loading, std::chrono::seconds(30), item, "zotero-group:1"), 1);
  loader.join();
  EXPECT_TRUE(has_file_key(index, "zotero-group:1:EARLY"));
}

}  // namespace
