#include "library/group_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <latch>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "common/json_util.h"
#include "ingest/group_item.h"
#include "ingest/indexed_pages.h"
#include "platform/file_stamp.h"
#include "platform/path_name.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "textindex/inverted_index.h"

namespace {

using nlohmann::json;
using velq::test::read_file;
using velq::test::TempDir;
using velq::test::write_file;
namespace qr = quillmere_rpc;

class GroupStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { qr::set_group_store_root(root_.str()); }
  void TearDown() override {
    qr::set_group_store_root("");
    qr::set_group_store_max_bytes(qr::kDefaultGroupStoreMaxBytes);
  }

  std::filesystem::path store_file(const std::string& fileName) const {
    return root_ / "quillmere-groups" / fileName;
  }

  // Writes a store file in place, as another process might, and waits until
  // a reading of it can be trusted by later requests.
  void write_settled(const std::string& fileName, const std::string& content) const {
    write_file(store_file(fileName), content);
    ASSERT_TRUE(velq::test::wait_until([&] {
      return velq::platform::stamp_is_settled(*velq::platform::file_stamp(store_file(fileName).string()));
    }));
  }

  TempDir root_;
};

TEST(GroupStoreNames, EncodingIsReversibleAndStaysInTheFolder) {
  struct Case {
    std::string source;
    std::string file;
  } cases[] = {
      {"zotero-group:42", "zotero-group:42.json"},
      {"zotero-group:a.b_c-d:e", "zotero-group:a.b_c-d:e.json"},
      {"zotero-group:../../etc", "zotero-group:..%2F..%2Fetc.json"},
      {"zotero-group:a/b", "zotero-group:a%2Fb.json"},
      {"zotero-group:100%", "zotero-group:100%25.json"},
      {"zotero-group:two words", "zotero-group:two%20words.json"},
      {"zotero-group:caf\xc3\xa9", "zotero-group:caf%C3%A9.json"},
      {std::string("zotero-group:nul\0x", 18), "zotero-group:nul%00x.json"},
      {"..", "...json"},
  };
  qr::set_group_store_root("/data");
  for (const auto& c : cases) {
    EXPECT_EQ(qr::group_store_file_name(c.source), c.file) << c.source;
    EXPECT_EQ(qr::group_source_of_file_name(c.file), c.source) << c.file;
    const std::string path = qr::group_store_path(c.source);
    EXPECT_EQ(velq::platform::folder_of(path), "/data/quillmere-groups") << path;
  }
  qr::set_group_store_root("");
}

TEST(GroupStoreNames, FileNamesThatAreNoStoreFile) {
  for (const char* name : {".json", "x.json.tmp-Ab12Cd", "notes.txt", "a%2.json", "a%zz.json", "a%2f.json",
                           "a%41.json", "two words.json", "json"}) {
    EXPECT_EQ(qr::group_source_of_file_name(name), std::nullopt) << name;
  }
}

TEST_F(GroupStoreTest, ReadsWhatWasSavedCompactAndSorted) {
  const json items = {{{"key", "B"}, {"title", "b"}, {"deleted", false}}, {{"title", "a"}, {"key", "A"}}};
  qr::save_group_items("zotero-group:42", items);
  EXPECT_EQ(read_file(store_file("zotero-group:42.json")),
            R"({"items":[{"deleted":false,"key":"B","title":"b"},{"key":"A","title":"a"}]})");
  EXPECT_EQ(qr::group_items("zotero-group:42"), items);
  EXPECT_EQ(std::filesystem::status(root_ / "quillmere-groups").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  // Nothing else is left in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root_ / "quillmere-groups"), {}), 1);
}

TEST_F(GroupStoreTest, WrongShapesReadAsAnEmptyGroup) {
  struct Case {
    const char* what;
    std::string content;
  } cases[] = {
      {"items is an object", R"({"items":{"key":"A"}})"},
      {"top-level array", R"([{"key":"A"}])"},
      {"no items", R"({"other":[]})"},
      {"not JSON", "{\"items\":["},
      {"empty file", ""},
  };
  for (const auto& c : cases) {
    write_file(store_file("zotero-group:1.json"), c.content);
    EXPECT_EQ(qr::group_items("zotero-group:1"), json::array()) << c.what;
  }
  EXPECT_EQ(qr::group_items("zotero-group:missing"), json::array());
}

TEST_F(GroupStoreTest, LookupByKey) {
  write_file(store_file("zotero-group:5.json"),
             R"({"items":["K",{"key":5},{"key":"K","deleted":true,"n":1},{"key":"k","n":2},)"
             R"({"key":"K","deleted":"yes","n":3},{"key":"K","n":4},{"key":"L","deleted":false}]})");
  EXPECT_EQ(qr::group_item_by_key("zotero-group:5", "K"), (json{{"key", "K"}, {"deleted", "yes"}, {"n", 3}}));
  EXPECT_EQ(qr::group_item_by_key("zotero-group:5", "L"), (json{{"key", "L"}, {"deleted", false}}));
  EXPECT_TRUE(qr::group_item_by_key("zotero-group:5", "5").is_null());
  EXPECT_TRUE(qr::group_item_by_key("zotero-group:5", "missing").is_null());
}

TEST_F(GroupStoreTest, FailedWritesAreReportedAndChangeNothing) {
  EXPECT_THROW(qr::save_group_items("zotero-group:1", json::object()), std::invalid_argument);
  // A name too long for a file name.
  EXPECT_THROW(qr::save_group_items("zotero-group:" + std::string(240, 'x'), json::array()), qr::GroupStoreError);

  // A file where the store folder belongs.
  write_file(root_ / "quillmere-groups", "not a folder");
  EXPECT_THROW(qr::save_group_items("zotero-group:1", json::array()), qr::GroupStoreError);
  EXPECT_EQ(read_file(root_ / "quillmere-groups"), "not a folder");

  qr::set_group_store_root("");
  EXPECT_THROW(qr::save_group_items("zotero-group:1", json::array()), qr::GroupStoreError);
}

TEST_F(GroupStoreTest, UpdateNeverReplacesAFileItCannotRead) {
  const std::string damaged = "{\"items\":[{\"key\":\"A\"";
  write_file(store_file("zotero-group:9.json"), damaged);
  bool merged = false;
  EXPECT_THROW(qr::update_group_items("zotero-group:9",
                                      [&](json stored) {
                                        merged = true;
                                        return stored;
                                      }),
               qr::GroupStoreError);
  EXPECT_FALSE(merged);
  EXPECT_EQ(read_file(store_file("zotero-group:9.json")), damaged);

  // A merge that fails leaves the file as it was.
  qr::save_group_items("zotero-group:9", json::array({{{"key", "A"}}}));
  EXPECT_THROW(qr::update_group_items("zotero-group:9", [](json) -> json { throw std::runtime_error("boom"); }),
               std::runtime_error);
  EXPECT_EQ(qr::group_items("zotero-group:9"), json::array({{{"key", "A"}}}));

  // A missing file merges with an empty group.
  qr::update_group_items("zotero-group:new", [](json stored) {
    EXPECT_EQ(stored, json::array());
    stored.push_back({{"key", "N"}});
    return stored;
  });
  EXPECT_EQ(qr::group_items("zotero-group:new"), json::array({{{"key", "N"}}}));
}

TEST_F(GroupStoreTest, ConcurrentUpdatesOfOneGroupLoseNothing) {
  constexpr int kThreads = 8;
  constexpr int kEach = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kEach; ++i) {
        qr::update_group_items("zotero-group:busy", [&](json stored) {
          stored.push_back({{"key", std::to_string(t) + "-" + std::to_string(i)}});
          return stored;
        });
      }
    });
  }
  // Readers never see a partial file.
  for (int i = 0; i < 200; ++i) {
    const json items = qr::group_items("zotero-group:busy");
    ASSERT_TRUE(items.is_array());
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(qr::group_items("zotero-group:busy").size(), size_t{kThreads * kEach});
}

TEST_F(GroupStoreTest, ListingAndRemoval) {
  qr::save_group_items("zotero-group:7", json::array());
  qr::save_group_items("zotero-group:a/b", json::array());
  write_file(store_file(".json"), "{}");
  write_file(store_file("zotero-group:8.json.tmp-abcdef"), "{");
  write_file(store_file("readme.txt"), "");
  std::filesystem::create_directories(store_file("zotero-group:folder.json"));
  EXPECT_EQ(qr::group_store_sources(), (std::vector<std::string>{"zotero-group:7", "zotero-group:a/b"}));

  EXPECT_TRUE(qr::remove_group_store("zotero-group:a/b"));
  EXPECT_TRUE(qr::remove_group_store("zotero-group:never"));
  EXPECT_EQ(qr::group_store_sources(), (std::vector<std::string>{"zotero-group:7"}));
}

// A second push of a known item changes the store file, not the indexed page.
TEST_F(GroupStoreTest, RePushChangesOnlyTheStoreFile) {
  InvertedIndex index;
  velq::ReadyLatch loaded;
  loaded.set();
  auto push = [&](const json& item) {
    int result = 0;
    qr::update_group_items("zotero-group:3", [&](json stored) {
      json merged = json::array();
      for (auto& s : stored)
        if (s["key"] != item["key"]) merged.push_back(s);
      merged.push_back(item);
      result = velq::index_group_item_into(index, loaded, std::chrono::milliseconds(0), item, "zotero-group:3");
      return merged;
    });
    return result;
  };
  EXPECT_EQ(push({{"key", "K"}, {"title", "Old title"}}), 1);
  EXPECT_EQ(push({{"key", "K"}, {"title", "New title"}}), 0);
  EXPECT_EQ(qr::group_item_by_key("zotero-group:3", "K")["title"], "New title");
  auto pages = velq::test::pages_with_file_key(index, "zotero-group:3:K");
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].text, "Old title");
  EXPECT_EQ(pages[0].meta->title, "Old title");
}

// A push after push of large items ends at the bound: the refused one
// writes nothing and its indexing step never runs.
TEST_F(GroupStoreTest, RepeatedLargePushesStopAtTheBoundAndWriteNothing) {
  const std::string group = "zotero-group:big";
  const std::string note(20000, 'n');
  qr::set_group_store_max_bytes(100000);
  int accepted = 0;
  for (int push = 0; push < 10; ++push) {
    const std::string before = std::filesystem::exists(store_file(group + ".json"))
                                   ? read_file(store_file(group + ".json"))
                                   : std::string();
    bool indexed = false;
    try {
      qr::update_group_items(
          group,
          [&](json stored) {
            for (int i = 0; i < 2; ++i)
              stored.push_back({{"key", std::to_string(push) + "-" + std::to_string(i)}, {"noteHtml", note}});
            return stored;
          },
          [&] { indexed = true; });
      EXPECT_TRUE(indexed);
      ++accepted;
    } catch (const qr::GroupStoreError& e) {
      const std::string message = e.what();
      EXPECT_NE(message.find("past its bound of 100000 bytes (QUILLMERE_GROUP_STORE_MAX_BYTES)"), std::string::npos)
          << message;
      EXPECT_NE(message.find("nothing was changed"), std::string::npos) << message;
      EXPECT_FALSE(indexed);
      EXPECT_EQ(read_file(store_file(group + ".json")), before);
      EXPECT_EQ(qr::group_items(group).size(), size_t(2 * accepted));
      break;
    }
  }
  EXPECT_EQ(accepted, 2);
  // Nothing but the store file is in the folder: no temporary was made.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root_ / "quillmere-groups"), {}), 1);
  EXPECT_THROW(qr::save_group_items(group, json::array({{{"key", "x"}, {"noteHtml", std::string(200000, 'x')}}})),
               qr::GroupStoreError);
  EXPECT_EQ(qr::group_items(group).size(), 4u);
}

// A store written before there was a bound may shrink or keep its size, and
// no more.
TEST_F(GroupStoreTest, AStoreAlreadyPastTheBoundMayOnlyShrink) {
  const std::string group = "zotero-group:old";
  json items = json::array();
  for (int i = 0; i < 4; ++i) items.push_back({{"key", "K" + std::to_string(i)}, {"noteHtml", std::string(1000, 'o')}});
  qr::save_group_items(group, items);
  qr::set_group_store_max_bytes(1000);
  const auto grow = [](json stored) {
    stored.push_back({{"key", "K9"}});
    return stored;
  };
  EXPECT_THROW(qr::update_group_items(group, grow), qr::GroupStoreError);
  qr::update_group_items(group, [](json stored) { return stored; });
  qr::update_group_items(group, [](json stored) {
    stored.erase(stored.begin());
    return stored;
  });
  EXPECT_EQ(qr::group_items(group).size(), 3u);
}

// Requests made while a store file is unchanged share one reading of it;
// what this process writes becomes the reading without being read back.
TEST_F(GroupStoreTest, OneReadingServesEveryRequestWhileTheFileIsUnchanged) {
  write_settled("zotero-group:1.json", R"({"items":[{"key":"A","title":"first"},{"key":"B","deleted":true}]})");
  const uint64_t reads = qr::group_store_reads();
  std::vector<std::shared_ptr<const qr::GroupStoreView>> views(6);
  std::vector<std::thread> threads;
  for (auto& view : views) threads.emplace_back([&view] { view = qr::group_store_view("zotero-group:1"); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(qr::group_store_reads(), reads + 1);
  for (const auto& view : views) EXPECT_EQ(view.get(), views[0].get());
  EXPECT_EQ(qr::group_item_by_key("zotero-group:1", "A")["title"], "first");
  EXPECT_EQ(qr::live_group_keys("zotero-group:1"), std::vector<std::string>{"A"});
  EXPECT_EQ(qr::group_store_reads(), reads + 1);

  qr::update_group_items("zotero-group:1", [](json stored) {
    stored.push_back({{"key", "C"}});
    return stored;
  });
  EXPECT_EQ(qr::live_group_keys("zotero-group:1"), (std::vector<std::string>{"A", "C"}));
  EXPECT_EQ(qr::group_store_reads(), reads + 1);

  // Another data root (a restart) reads again.
  qr::set_group_store_root(root_.str());
  EXPECT_EQ(qr::live_group_keys("zotero-group:1"), (std::vector<std::string>{"A", "C"}));
  EXPECT_EQ(qr::group_store_reads(), reads + 2);
}

// Whatever changes the file, the next request sees it: a new file renamed
// over it, an in-place rewrite of the same size, removal. A rewrite within
// the clock tick of the reading before it is seen as well.
TEST_F(GroupStoreTest, AFileChangedByAnotherProcessIsReadAgain) {
  const std::string file = "zotero-group:2.json";
  write_settled(file, R"({"items":[{"key":"A","title":"one"}]})");
  EXPECT_EQ(qr::group_item_by_key("zotero-group:2", "A")["title"], "one");

  // Renamed over (a new inode).
  write_file(store_file("other"), R"({"items":[{"key":"A","title":"two"}]})");
  std::filesystem::rename(store_file("other"), store_file(file));
  EXPECT_EQ(qr::group_item_by_key("zotero-group:2", "A")["title"], "two");

  // In place, same size, once settled.
  write_settled(file, R"({"items":[{"key":"A","title":"six"}]})");
  EXPECT_EQ(qr::group_item_by_key("zotero-group:2", "A")["title"], "six");
  EXPECT_EQ(qr::group_item_by_key("zotero-group:2", "A")["title"], "six");

  // In place, same size, one right after another: each read follows the
  // file, also when the two writes fall into one tick of the file clock.
  for (const char* title : {"abc", "abd", "abe", "abf", "abg", "abh"}) {
    write_file(store_file(file), std::string(R"({"items":[{"key":"A","title":")") + title + R"("}]})");
    EXPECT_EQ(qr::group_item_by_key("zotero-group:2", "A")["title"], title);
  }

  std::filesystem::remove(store_file(file));
  EXPECT_FALSE(qr::group_store_view("zotero-group:2")->stored());
  EXPECT_EQ(qr::group_items("zotero-group:2"), json::array());
}

}  // namespace

namespace {

// Items with many small objects in them, as pushed for works with long
// author lists.
json items_with_creators(int items, int creators, const std::string& tag = "") {
  json out = json::array();
  for (int i = 0; i < items; ++i) {
    json list = json::array();
    for (int c = 0; c < creators; ++c)
      list.push_back({{"creatorType", "author"}, {"firstName", "F" + std::to_string(c)}, {"lastName", "L"}});
    out.push_back({{"key", tag + "K" + std::to_string(i)}, {"title", "Title " + tag}, {"creators", list}});
  }
  return out;
}

// Items as pushed for ordinary journal articles, about 1.5 KB of store each.
json ordinary_items(int items, const std::string& tag) {
  json out = json::array();
  for (int i = 0; i < items; ++i) {
    const std::string n = std::to_string(i);
    out.push_back({{"key", tag + "K" + n},
                   {"itemType", "journalArticle"},
                   {"title", "On the matter of " + tag + " number " + n},
                   {"abstractNote", std::string(900, 'a') + n},
                   {"creators", json::array({{{"creatorType", "author"}, {"firstName", "Ada"}, {"lastName", "L" + n}},
                                             {{"creatorType", "author"}, {"firstName", "Bo"}, {"lastName", "M" + n}}})},
                   {"date", "2020-01"},
                   {"DOI", "10.1234/" + tag + "." + n},
                   {"tags", json::array({{{"tag", "alpha"}}, {{"tag", "beta"}}})},
                   {"collections", json::array({"C" + tag})}});
  }
  return out;
}

class GroupStoreCacheTest : public GroupStoreTest {
 protected:
  void TearDown() override {
    qr::set_group_store_cache_bytes(qr::kDefaultGroupStoreCacheBytes);
    GroupStoreTest::TearDown();
  }

  // Writes the store file of group n as another process would.
  void write_group(int n, const json& items) const {
    write_settled("zotero-group:" + std::to_string(n) + ".json", json({{"items", items}}).dump());
  }

  // Reads group n for a request; true when its file was read for it.
  static bool read_group(int n) {
    const uint64_t reads = qr::group_store_reads();
    EXPECT_FALSE(qr::live_group_keys("zotero-group:" + std::to_string(n)).empty());
    return qr::group_store_reads() != reads;
  }
};

}  // namespace

// A reading is counted by what its parsed items hold, not by its file.
TEST_F(GroupStoreCacheTest, AReadingIsCountedByWhatItsItemsHold) {
  struct Case {
    const char* what;
    json items;
    double least;  // footprint per file byte
    double most;
  } cases[] = {
      {"long texts", json::array({{{"key", "A"}, {"noteHtml", std::string(200000, 'n')}}}), 0.9, 1.3},
      {"three hundred creators each", items_with_creators(20, 300), 4.0, 15.0},
  };
  for (const auto& c : cases) {
    write_group(1, c.items);
    const auto view = qr::group_store_view("zotero-group:1");
    const double fileBytes = static_cast<double>(view->stamp()->size);
    EXPECT_GE(static_cast<double>(view->footprint()), c.least * fileBytes) << c.what;
    EXPECT_LE(static_cast<double>(view->footprint()), c.most * fileBytes) << c.what;
    EXPECT_EQ(qr::group_store_cache_bytes(), view->footprint()) << c.what;
  }
}

// Many groups read under a small budget: the kept readings stay within it,
// and the one dropped is the one used least recently.
TEST_F(GroupStoreCacheTest, ReadingsShareOneBudgetAndTheLeastRecentlyUsedGoes) {
  for (int n = 0; n < 8; ++n) write_group(n, items_with_creators(10, 20, std::to_string(n)));
  const uint64_t each = qr::group_store_view("zotero-group:0")->footprint();
  // Room for three readings of about this size.
  qr::set_group_store_cache_bytes(each * 7 / 2);
  EXPECT_FALSE(read_group(0));
  EXPECT_TRUE(read_group(1));
  EXPECT_TRUE(read_group(2));
  EXPECT_EQ(qr::group_store_cache_files(), 3u);
  EXPECT_FALSE(read_group(0));  // now used more recently than 1
  EXPECT_TRUE(read_group(3));   // 1 goes
  EXPECT_FALSE(read_group(0));
  EXPECT_FALSE(read_group(2));
  EXPECT_FALSE(read_group(3));
  EXPECT_TRUE(read_group(1));
  for (int round = 0; round < 2; ++round) {
    for (int n = 0; n < 8; ++n) {
      read_group(n);
      EXPECT_LE(qr::group_store_cache_bytes(), each * 7 / 2);
      EXPECT_LE(qr::group_store_cache_files(), 3u);
    }
  }
  // A smaller budget drops readings at once.
  qr::set_group_store_cache_bytes(each + each / 2);
  EXPECT_LE(qr::group_store_cache_bytes(), each + each / 2);
  EXPECT_EQ(qr::group_store_cache_files(), 1u);
}

// A reading larger than the whole budget answers its request and is not
// kept; nor is what a push writes when it is that large.
TEST_F(GroupStoreCacheTest, AReadingLargerThanTheBudgetServesItsRequestOnly) {
  write_group(1, items_with_creators(20, 20));
  qr::set_group_store_cache_bytes(1000);
  EXPECT_TRUE(read_group(1));
  EXPECT_TRUE(read_group(1));
  EXPECT_EQ(qr::group_store_cache_bytes(), 0u);
  EXPECT_EQ(qr::group_store_cache_files(), 0u);

  qr::update_group_items("zotero-group:1", [](json stored) {
    stored.push_back({{"key", "new"}});
    return stored;
  });
  EXPECT_EQ(qr::group_store_cache_files(), 0u);
  EXPECT_TRUE(read_group(1));
  EXPECT_EQ(qr::group_items("zotero-group:1").size(), 21u);
}

// A change to a store that no kept reading holds is sized from a scan of the
// file's keys and item sizes first: one that cannot fit is refused without
// the store being read whole (which costs several times the file), and one
// that replaces items is not taken for growth.
TEST_F(GroupStoreCacheTest, AChangeThatCannotFitIsRefusedWithoutReadingTheStore) {
  const std::string group = "zotero-group:9";
  json stored = items_with_creators(30, 20);
  write_group(9, stored);
  qr::set_group_store_cache_bytes(1);  // keeps no reading
  // As a push merges: stored and pushed items by key, the pushed winning.
  const auto pushing = [](const json& pushed) {
    return [&pushed](const json& items) {
      std::map<std::string, const json*> byKey;
      for (const json& item : items) byKey[item.at("key").get<std::string>()] = &item;
      for (const json& item : pushed) byKey[item.at("key").get<std::string>()] = &item;
      qr::GroupItemRefs refs;
      for (const auto& [key, item] : byKey) refs.push_back(item);
      return refs;
    };
  };
  const auto size_of = [&](const json& pushed) {
    std::map<std::string, json> byKey;
    for (const json& item : stored) byKey[item.at("key").get<std::string>()] = item;
    for (const json& item : pushed) byKey[item.at("key").get<std::string>()] = item;
    json all = json::array();
    for (const auto& [key, item] : byKey) all.push_back(item);
    return velq::dump_json({{"items", all}}).size();
  };

  const json grows = items_with_creators(5, 20, "new");
  qr::set_group_store_max_bytes(size_of(grows) - 1);
  const uint64_t reads = qr::group_store_reads();
  const uint64_t scans = qr::group_store_scans();
  try {
    qr::update_group_item_refs(group, pushing(grows));
    ADD_FAILURE() << "a change past the bound passed";
  } catch (const qr::GroupStoreFullError& e) {
    EXPECT_EQ(e.bytes, size_of(grows));
  }
  EXPECT_EQ(qr::group_store_reads(), reads) << "refused from the scan alone";
  EXPECT_EQ(qr::group_store_scans(), scans + 1);

  // Replacing every stored item by one as large, under a bound of exactly
  // the result's size: the scan must count the replaced ones out.
  const json replaces = items_with_creators(30, 20);
  qr::set_group_store_max_bytes(size_of(replaces));
  qr::update_group_item_refs(group, pushing(replaces));
  EXPECT_EQ(qr::group_store_reads(), reads + 1);
  EXPECT_EQ(qr::group_items(group).size(), 30u);

  // Exactly at the bound: accepted.
  qr::set_group_store_max_bytes(size_of(grows));
  qr::update_group_item_refs(group, pushing(grows));
  EXPECT_EQ(qr::group_items(group).size(), 35u);
}

// Names that no file stands for leave nothing behind, however many there
// are; neither does a removed group.
TEST_F(GroupStoreCacheTest, NamesWithoutAFileKeepNoEntry) {
  for (int n = 0; n < 2000; ++n) EXPECT_FALSE(qr::group_store_view("zotero-group:made-up-" + std::to_string(n))->stored());
  EXPECT_EQ(qr::group_store_cache_files(), 0u);
  qr::save_group_items("zotero-group:2", json::array({{{"key", "A"}}}));
  EXPECT_EQ(qr::group_store_cache_files(), 1u);
  EXPECT_TRUE(qr::remove_group_store("zotero-group:2"));
  EXPECT_FALSE(qr::group_store_view("zotero-group:2")->stored());
  EXPECT_EQ(qr::group_store_cache_files(), 0u);
  EXPECT_EQ(qr::group_store_cache_bytes(), 0u);
}

// Freeing a large reading, by removal or by being dropped from the
// budget, hands the allocator's free memory back.
TEST_F(GroupStoreCacheTest, FreeingALargeReadingGivesMemoryBack) {
  write_group(1, items_with_creators(200, 150));
  write_group(2, json::array({{{"key", "small"}}}));
  ASSERT_GE(qr::group_store_view("zotero-group:1")->footprint(), qr::kGroupStoreReleaseBytes);
  uint64_t releases = qr::group_store_heap_releases();
  EXPECT_TRUE(qr::remove_group_store("zotero-group:1"));
  EXPECT_EQ(qr::group_store_heap_releases(), releases + 1);

  write_group(1, items_with_creators(200, 150));
  ASSERT_FALSE(qr::live_group_keys("zotero-group:1").empty());
  releases = qr::group_store_heap_releases();
  qr::set_group_store_cache_bytes(qr::kGroupStoreReleaseBytes / 2);
  EXPECT_EQ(qr::group_store_heap_releases(), releases + 1);
  // Small readings are freed without it.
  read_group(2);
  EXPECT_TRUE(qr::remove_group_store("zotero-group:2"));
  EXPECT_EQ(qr::group_store_heap_releases(), releases + 1);
}

// The size test counts the text a write would make, byte for byte, before
// any of it is built: a bound of exactly that size lets the write pass, one
// byte less refuses it with nothing built or written.
TEST_F(GroupStoreTest, TheBoundIsTestedOnTheExactSizeBeforeTheTextIsBuilt) {
  struct Case {
    const char* what;
    json item;
  } cases[] = {
      {"plain", {{"key", "A"}, {"title", "t"}}},
      {"escapes and non-ASCII", {{"key", "B"}, {"title", "quote \" slash \\ tab \t caf\xc3\xa9 \x01"}}},
      {"broken UTF-8", {{"key", "C"}, {"title", "bad \xff\xfe end"}}},
      {"numbers", {{"key", "D"}, {"n", {1, -2, 3.25, 1e300, 0.1, 18446744073709551615ull}}, {"b", {true, nullptr}}}},
      {"nested", {{"key", "E"}, {"a", {{"b", {{"c", json::array({json::object(), json::array()})}}}}}}},
  };
  const std::string group = "zotero-group:exact";
  for (const auto& c : cases) {
    qr::save_group_items(group, json::array({{{"key", "0"}}}));
    const auto push = [&](json stored) {
      stored.push_back(c.item);
      return stored;
    };
    const std::string expected = velq::dump_json({{"items", json::array({json{{"key", "0"}}, c.item})}});
    const std::string before = read_file(store_file(group + ".json"));

    qr::set_group_store_max_bytes(expected.size() - 1);
    const uint64_t built = qr::group_store_text_bytes_built();
    try {
      qr::update_group_items(group, push);
      ADD_FAILURE() << c.what << ": a write past the bound passed";
    } catch (const qr::GroupStoreFullError& e) {
      EXPECT_EQ(e.bytes, expected.size()) << c.what;
      EXPECT_EQ(e.bound, expected.size() - 1) << c.what;
    }
    EXPECT_EQ(qr::group_store_text_bytes_built(), built) << c.what;
    EXPECT_EQ(read_file(store_file(group + ".json")), before) << c.what;

    qr::set_group_store_max_bytes(expected.size());
    qr::update_group_items(group, push);
    EXPECT_EQ(read_file(store_file(group + ".json")), expected) << c.what;
    EXPECT_EQ(qr::group_store_text_bytes_built(), built + expected.size()) << c.what;
  }
}

// A killed write leaves its temporary behind: start-up removes every
// group's, a group's next write and its removal remove its own, and nothing
// else in the folder is touched.
TEST_F(GroupStoreTest, TemporariesOfKilledWritesAreRemoved) {
  const std::vector<std::string> kept = {"zotero-group:1.json", "notes.txt.tmp-abcdef", "zotero-group:1.json.tmp-abc",
                                         "zotero-group:1.json.tmp-abcdefg", "a%zz.json.tmp-abcdef"};
  const auto plant = [&](const std::vector<std::string>& names) {
    for (const auto& name : names) write_file(store_file(name), "{");
  };
  const auto present = [&](const std::string& name) { return std::filesystem::exists(store_file(name)); };
  plant(kept);
  plant({"zotero-group:1.json.tmp-Ab12Cd", "zotero-group:2.json.tmp-Ef34Gh", "zotero-group:a%2Fb.json.tmp-000000"});
  EXPECT_EQ(qr::remove_group_store_leftovers(), 3u);
  for (const auto& name : kept) EXPECT_TRUE(present(name)) << name;
  EXPECT_FALSE(present("zotero-group:2.json.tmp-Ef34Gh"));

  plant({"zotero-group:1.json.tmp-Ab12Cd", "zotero-group:2.json.tmp-Ef34Gh", "zotero-group:3.json.tmp-Ij56Kl"});
  qr::save_group_items("zotero-group:1", json::array());
  EXPECT_FALSE(present("zotero-group:1.json.tmp-Ab12Cd"));
  EXPECT_TRUE(present("zotero-group:2.json.tmp-Ef34Gh"));
  qr::update_group_items("zotero-group:2", [](json stored) { return stored; });
  EXPECT_FALSE(present("zotero-group:2.json.tmp-Ef34Gh"));
  EXPECT_TRUE(qr::remove_group_store("zotero-group:3"));
  EXPECT_FALSE(present("zotero-group:3.json.tmp-Ij56Kl"));
  for (const auto& name : kept) EXPECT_TRUE(present(name)) << name;
}

// Groups read by requests at once: what their readings count, made or being
// made, never passes the budget by more than one reading, whatever their
// items take parsed per byte of file, also when each is larger than the
// whole budget, and every request gets its item.
TEST_F(GroupStoreCacheTest, ManyGroupsReadAtOnceStayWithinTheBudgetAndOneReading) {
  const auto bare = [](const std::string& tag) {
    json out = json::array();
    for (int i = 0; i < 20000; ++i) out.push_back({{"key", tag + "K" + std::to_string(i)}, {"title", "T"}});
    return out;
  };
  const auto notes = [](const std::string& tag) {
    json out = json::array();
    for (int i = 0; i < 80; ++i)
      out.push_back({{"key", tag + "K" + std::to_string(i)}, {"noteHtml", std::string(20000, 'n')}});
    return out;
  };
  const auto ordinary = [](const std::string& tag) { return ordinary_items(1500, tag); };
  struct Case {
    const char* what;
    std::function<json(const std::string& tag)> items;
    int groups;
    double budgetInReadings;
  } cases[] = {
      {"ordinary items, room for two and a half readings", ordinary, 8, 2.5},
      {"ordinary items, each larger than the budget", ordinary, 4, 0.5},
      {"bare titles (many times their text)", bare, 8, 2.5},
      {"long notes (about their text)", notes, 8, 2.5},
  };
  for (const auto& c : cases) {
    uint64_t each = 0;
    for (int n = 0; n < c.groups; ++n) {
      write_group(n, c.items("g" + std::to_string(n)));
      each = std::max(each, qr::group_store_view("zotero-group:" + std::to_string(n))->footprint());
    }
    const auto budget = static_cast<uint64_t>(c.budgetInReadings * static_cast<double>(each));
    qr::set_group_store_cache_bytes(budget);
    qr::set_group_store_root(root_.str());  // nothing kept, the peak starts again
    std::vector<json> found(c.groups);
    std::latch start(c.groups);
    std::vector<std::thread> threads;
    for (int n = 0; n < c.groups; ++n) {
      threads.emplace_back([&, n] {
        start.arrive_and_wait();
        found[n] = qr::group_item_by_key("zotero-group:" + std::to_string(n), "g" + std::to_string(n) + "K77");
      });
    }
    for (auto& t : threads) t.join();
    for (int n = 0; n < c.groups; ++n)
      EXPECT_EQ(found[n].value("key", ""), "g" + std::to_string(n) + "K77") << c.what << ", group " << n;
    EXPECT_LE(qr::group_store_counted_peak_bytes(), budget + each) << c.what;
    EXPECT_LE(qr::group_store_cache_bytes(), budget) << c.what;
    EXPECT_EQ(qr::group_store_counted_bytes(), qr::group_store_cache_bytes()) << c.what << ": nothing stays reserved";
    qr::set_group_store_cache_bytes(qr::kDefaultGroupStoreCacheBytes);
  }
}

// Requests of one group while a reading of it is held share that reading,
// also when it is too large to keep; once no one holds it, the next request
// reads the file again.
TEST_F(GroupStoreCacheTest, RequestsOfOneGroupShareOneReading) {
  write_group(1, ordinary_items(200, "s"));
  qr::set_group_store_cache_bytes(1000);  // keeps none of it
  auto held = qr::group_store_view("zotero-group:1");
  const uint64_t reads = qr::group_store_reads();
  std::vector<std::shared_ptr<const qr::GroupStoreView>> views(6);
  std::vector<std::thread> threads;
  for (auto& view : views) threads.emplace_back([&view] { view = qr::group_store_view("zotero-group:1"); });
  for (auto& t : threads) t.join();
  for (const auto& view : views) EXPECT_EQ(view.get(), held.get());
  EXPECT_EQ(qr::group_store_reads(), reads);
  EXPECT_EQ(qr::group_store_counted_bytes(), held->footprint()) << "counted once";
  views.clear();
  held.reset();
  EXPECT_EQ(qr::group_store_counted_bytes(), 0u);
  EXPECT_TRUE(read_group(1));
}

// A push holds the reading it merges with while it writes (and indexes);
// a request of the group that comes in meanwhile, after another process
// changed the file, waits for room that this reading takes, holding the
// file's turn that the push needs to install what it wrote. Both end.
TEST_F(GroupStoreCacheTest, APushAndARequestWaitingForRoomBothEnd) {
  write_group(1, ordinary_items(300, "a"));
  qr::set_group_store_cache_bytes(qr::group_store_view("zotero-group:1")->footprint() / 2);  // keeps none
  std::thread request;
  std::atomic<bool> answered{false};
  std::atomic<bool> pushed{false};
  std::thread push([&] {
    qr::update_group_items(
        "zotero-group:1",
        [](json stored) {
          stored.push_back({{"key", "new"}});
          return stored;
        },
        [&] {
          write_file(store_file("zotero-group:1.json"), json({{"items", ordinary_items(301, "a")}}).dump());
          request = std::thread([&] {
            EXPECT_FALSE(qr::group_item_by_key("zotero-group:1", "aK5").is_null());
            answered = true;
          });
          EXPECT_TRUE(velq::test::wait_until([] { return qr::group_store_readings_waiting() == 1; }));
        });
    pushed = true;
  });
  if (!velq::test::wait_until([&] { return pushed.load() && answered.load(); }, std::chrono::seconds(60))) {
    ADD_FAILURE() << "the push and the request wait for one another";
    std::abort();
  }
  push.join();
  request.join();
  EXPECT_EQ(qr::live_group_keys("zotero-group:1").size(), 301u);
  EXPECT_EQ(qr::group_store_counted_bytes(), qr::group_store_cache_bytes());
}
