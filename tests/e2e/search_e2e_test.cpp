// The search methods through the real binary, over indexes it loads from its
// data root at start-up: a library holding an item of its own and a group
// item (with the group's store file), and a vault holding one note.

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "library/group_store.h"
#include "support/service_process.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "textindex/inverted_index.h"

namespace fs = std::filesystem;

namespace {

using nlohmann::json;
using velq::test::ServiceOptions;
using velq::test::ServiceProcess;
using velq::test::TempDir;

// Each index the fixture writes is made with the class's default buffered-page limit and
// second-seal threshold, and 0 for the third setting.
std::unique_ptr<InvertedIndex> quietIndex() {
  return std::make_unique<InvertedIndex>(InvertedIndex::kDefaultBufferedPageLimit,
                                         InvertedIndex::kDefaultSecondSealThreshold, 0);
}

// Adds a one-page document whose page and metadata share the given id. The title is always "Title
// of " plus the key, and every page gets the publish time 2019-05-01, the same year the group
// search below expects.
void addPage(InvertedIndex& index, int32_t id, const std::string& key, const std::string& fileKey,
             const std::string& text) {
  DocumentMeta meta;
  meta.id = id;
  meta.key = key;
  meta.fileHash = fileKey;
  meta.title = "Title of " + key;
  meta.publishTime = "2019-05-01";
  Document page;
  page.id = id;
  page.pageNumber = 1;
  page.text = text;
  index.addDocument(page, meta);
}

class SearchService : public ::testing::Test {
 protected:
  // Everything is written before the service starts, because the service reads its indexes from
  // the data root at start-up. The library index holds an item of its own and a group item whose
  // file key names the group source. The vault index holds one note with "quasar" on its first and
  // second lines.
  void SetUp() override {
    const fs::path data = root_ / "data";
    fs::create_directories(root_ / "vault");
    auto library = quietIndex();
    addPage(*library, 1, "LIBKEY01", "sha-of-the-pdf", "The pulsar timing array found a quasar.");
    addPage(*library, 2, "GITEM1", "zotero-group:5:GITEM1", "A quasar note of the group.");
    library->sealAllForTest();
    ASSERT_TRUE(library->write_index((data / "standard-text-index").string()));
    auto vault = quietIndex();
    addPage(*vault, 1, "notes/q.md", "obsidian:notes/q.md", "quasar\nsecond line with a quasar");
    vault->sealAllForTest();
    ASSERT_TRUE(vault->write_index((data / "obsidian-text-index").string()));
    // The group store root points at the data root only for this save, so the group's store file
    // lands where the service will read it. It is then set back to an empty string.
    quillmere_rpc::set_group_store_root(data.string());
    // The stored title "A quasar item" differs from the indexed page text "A quasar note of the
    // group.", and the batch passage check below expects the stored title.
    quillmere_rpc::save_group_items("zotero-group:5", json::array({{{"key", "GITEM1"}, {"title", "A quasar item"}}}));
    quillmere_rpc::set_group_store_root("");

    ServiceOptions options;
    options.env = {{"QUILLMERE_ROOT_DIR", data.string()}, {"QUILLMERE_OBSIDIAN_VAULT", (root_ / "vault").string()}};
    service_ = std::make_unique<ServiceProcess>(options);
    ASSERT_TRUE(service_->wait_ready()) << service_->stderr_text();
  }

  // Sends a JSON-RPC 2.0 request with id 1 to /rpc. No reply or a non-200 status gives a null
  // json. Otherwise the "result" member is returned, or the whole body when there is none, so an
  // error reply keeps its "error" member for the last check in the test.
  json call(const std::string& method, const json& params) {
    json request = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", method}, {"params", params}};
    auto reply = service_->post("/rpc", request.dump());
    if (!reply || reply->status != 200) return json();
    json body = json::parse(reply->body);
    return body.contains("result") ? body["result"] : body;
  }

  TempDir root_;
  std::unique_ptr<ServiceProcess> service_;
};

// Keeps result order, so each comparison also checks ranking; a result without "id" contributes
// "".
std::vector<std::string> ids(const json& results) {
  std::vector<std::string> out;
  for (const auto& r : results) out.push_back(r.value("id", ""));
  return out;
}

TEST_F(SearchService, SearchPassagesAndGrepReachEverySource) {
  // The indexes load in the background after the service answers.
  json all;
  // Polls for up to 20 seconds, because three results only appear once both indexes are loaded:
  // the two library pages and the vault note.
  ASSERT_TRUE(velq::test::wait_until(
      [&] {
        all = call("search", {{"targets", {"items"}}, {"query", "quasar"}});
        return all.contains("results") && all["results"].size() == 3;
      },
      std::chrono::seconds(20)))
      << all.dump() << service_->stderr_text();
  // The ranking's relevance values are fixed: 1.0 for the top result and 0.85 for the next.
  EXPECT_EQ(all["results"][0]["relevance"], 1.0);
  EXPECT_EQ(all["results"][1]["relevance"], 0.85);

  // Naming the group source narrows the same search to that group's single item.
  json group = call("search", {{"source", "zotero-group:5"}, {"targets", {"items"}}, {"query", "quasar"}});
  EXPECT_EQ(ids(group["results"]), std::vector<std::string>{"GITEM1"});
  EXPECT_EQ(group["results"][0]["year"], 2019);

  json passages = call("searchPassages", {{"source", "zotero"}, {"docId", "LIBKEY01"}, {"query", "pulsar"}});
  ASSERT_EQ(passages["passages"].size(), 1u) << passages.dump();
  EXPECT_EQ(passages["passages"][0]["text"], "The pulsar timing array found a quasar.");
  json groupPassages =
      call("batchSearchPassages", {{"source", "zotero-group:5"}, {"docIds", {"GITEM1"}}, {"query", "QUASAR"}});
  // An upper-case query still matches, so matching ignores case here. A group item's passage is
  // its stored title, not the indexed page text.
  EXPECT_EQ(groupPassages["docs"][0]["passages"][0]["text"], "A quasar item");

  // Without a source, grep returns only the vault note, although both library pages contain the
  // word. The library is searched only when its source is named, as the next call shows.
  json grepAll = call("grep", {{"targets", {"items"}}, {"pattern", "quasar"}});
  ASSERT_EQ(ids(grepAll["results"]), std::vector<std::string>{"notes/q.md"}) << grepAll.dump();
  const json& hits = grepAll["results"][0]["snippets"];
  // There is one snippet for each matching line. The note's second line reports 2, so line
  // counting starts at 1.
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[1]["hits"][0]["line"], 2);
  json grepLibrary = call("grep", {{"source", "zotero"}, {"targets", {"items"}}, {"pattern", "QUASAR"}});
  EXPECT_EQ(ids(grepLibrary["results"]), std::vector<std::string>{"LIBKEY01"});

  // A 2000-character pattern is refused with JSON-RPC's invalid-params code -32602, and the
  // service keeps running afterwards.
  json bad = call("grep", {{"targets", {"items"}}, {"pattern", std::string(2000, 'q')}});
  EXPECT_EQ(bad["error"]["code"], -32602);
  EXPECT_TRUE(service_->running());
}

}  // namespace
