// The pieces of the vector routes and of the runtime job's last step that
// need no running service: the "/search" rows, the "keys" split, and
// check_sqlite_kvorn_ready against listeners on chosen ports, and the
// answers of "/search" to bodies it cannot use, and "/searchContext" during
// the start-up load.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/init_local_llm.h"
#include "host/vector_routes.h"
#include "support/library_load.h"
#include "support/raw_http.h"
#include "support/temp_dir.h"
#include "textindex/global_indexes.h"
#include "vectorengine/embedding_flags.h"

namespace {

using nlohmann::json;

// names and values are parallel lists; search_result_items looks up each wanted field by its
// position in names and reads the value at the same index.
tig_gamma::ResultItem hit(double score, std::vector<std::string> names, std::vector<std::string> values) {
  tig_gamma::ResultItem item;
  item.score = score;
  item.names = std::move(names);
  item.values = std::move(values);
  return item;
}

// Scores rise 0.1, 0.2, 0.3 while the page_content lengths are 10, 500 and 80, so ordering by text
// length (pages 2, 3, 1) differs from ordering by score.
std::vector<tig_gamma::ResultItem> three_hits() {
  return {hit(0.1, {"page_no", "page_content", "source"}, {"1", std::string(10, 'a'), "s1"}),
          hit(0.2, {"page_no", "page_content", "source"}, {"2", std::string(500, 'b'), "s2"}),
          hit(0.3, {"page_no", "page_content", "source"}, {"3", std::string(80, 'c'), "s3"})};
}

TEST(SearchRows, LongestPageFirstWithTheirOwnHits) {
  // Rows are ordered by page_content length, longest first: 500 (page 2), then 80 (page 3), then
  // 10 (page 1). Each row keeps its own hit's score.
  json items = velq::search_result_items(three_hits(), {"page_no", "page_content", "source"}, 10);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0]["Score"], 0.2);
  // Fields come as source, page_no, page_content, and the page number "2" is emitted as the JSON
  // number 2, not a string.
  EXPECT_EQ(items[0]["Fields"], json::parse(R"([{"Name":"source","Value":"s2"},{"Name":"page_no","Value":2},
                                                {"Name":"page_content","Value":")" + std::string(500, 'b') + "\"}]"));
  EXPECT_EQ(items[1]["Fields"][1]["Value"], 3);
  EXPECT_EQ(items[2]["Fields"][1]["Value"], 1);
}

TEST(SearchRows, WantedFieldsDecideWhatIsRead) {
  // Nothing wanted: no row has a page number, so none is listed.
  EXPECT_EQ(velq::search_result_items(three_hits(), {}, 10).size(), 0u);
  // Page numbers without text: every row keeps its own hit's score and an
  // empty text; source is empty when not wanted.
  json items = velq::search_result_items(three_hits(), {"page_no"}, 10);
  ASSERT_EQ(items.size(), 3u);
  // With every text empty, the length order keeps the hits' own order, so the first row scores 0.1
  // and the last 0.3.
  EXPECT_EQ(items[0]["Score"], 0.1);
  EXPECT_EQ(items[2]["Score"], 0.3);
  for (const auto& item : items) {
    EXPECT_EQ(item["Fields"][0]["Value"], "");
    EXPECT_EQ(item["Fields"][2]["Value"], "");
  }
  // Wanting page_content without source still leaves source, the first field, as an empty string.
  items = velq::search_result_items(three_hits(), {"page_no", "page_content"}, 10);
  EXPECT_EQ(items[0]["Fields"][0]["Value"], "");
}

TEST(SearchRows, TopnCutsBeforeRowsWithoutPageNumberAreDropped) {
  auto hits = three_hits();
  hits[1].values[0] = "-1";  // the longest page has no page number
  // topn 2 keeps the two longest rows, pages "-1" and 3, before rows without a page number are
  // dropped. Page 1 was already cut and is not brought back, so one row remains.
  json items = velq::search_result_items(hits, {"page_no", "page_content", "source"}, 2);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]["Fields"][0]["Value"], "s3");
  EXPECT_EQ(velq::search_result_items(hits, {"page_no"}, 0).size(), 0u);
}

TEST(SearchContextKeys, SplitRules) {
  struct Case {
    std::string keys;
    std::vector<std::string> pieces;
  } cases[] = {{"AAAA1111:BBBB2222", {"AAAA1111", "BBBB2222"}},
               {"AAAA1111", {"AAAA1111"}},
               {"AAAA1111:", {"AAAA1111"}},
               {"a::b", {"a", "", "b"}},
               {":a", {"", "a"}},
               {":", {""}}};
  // Empty pieces between or before colons are kept. Only one empty piece after a trailing colon is
  // dropped, so ":" yields a single empty piece.
  for (const auto& c : cases) EXPECT_EQ(velq::split_item_keys(c.keys), c.pieces) << c.keys;
}

TEST(SearchRoute, MalformedBodiesAreAnsweredInTheRoutesOwnShape) {
  struct Case {
    const char* body;
    const char* message;
  } cases[] = {
      {R"({"key":"sk-SECRET)",
       "[json.exception.parse_error.101] parse error at line 1, column 18: syntax error while parsing value - "
       "invalid string: missing closing quote"},
      {R"({"key":5,"query":"q"})", "[json.exception.type_error.302] type must be string, but is number"},
      {R"({"key":"t","query":"q","show_fields":[1]})",
       "[json.exception.type_error.302] type must be string, but is number"},
  };
  // Each body fails either when parsed or when a field is read as a string. The route still
  // answers with status 200, no headers, and a JSON body of Code 407 with the exception's message
  // text.
  for (const auto& c : cases) {
    velq::HttpRequest req;
    req.body = c.body;
    velq::HttpResponse res;
    velq::handle_search(req, res);
    EXPECT_EQ(res.status, 200) << c.body;
    EXPECT_EQ(res.headers.size(), 0u) << c.body;
    EXPECT_EQ(json::parse(res.body), json({{"Code", 407}, {"Message", c.message}})) << c.body;
  }
}

TEST(SearchContextDuringStartUpLoad, WaitsForTheLibraryAndSearchesWhatItLoaded) {
  // The process-wide latch: this process's load has not ended.
  if (velq::indexes_loaded().is_set()) GTEST_SKIP() << "needs a process of its own (ctest runs each test alone)";
  velq::HttpRequest req;
  req.body = R"({"query":"quasar"})";
  velq::HttpResponse res;
  // req and res are captured by reference, so res must only be read after the join below.
  std::thread route([&] { velq::handle_search_context(req, res); });
  // Searched now, from the index of the load's window, the context would be
  // empty.
  EXPECT_TRUE(velq::test::release_library_load_with(1, "LIB1", "quasar in the library"));
  route.join();
  const json reply = json::parse(res.body);
  EXPECT_EQ(reply.value("Code", 0), 200) << res.body;
  ASSERT_EQ(reply["Context"].size(), 1u) << res.body;
  EXPECT_EQ(reply["Context"][0]["Key"], "LIB1");
}

class KvornReady : public ::testing::Test {
 protected:
  // Both global embedding flags are cleared here and again in TearDown so that no test sees
  // another's state. Each test starts with an embeddings folder under data_root.
  void SetUp() override {
    velq::is_embedding_server_ok = false;
    velq::is_embedding_package_downloaded = false;
    config.data_root = (dir / "root").string();
    std::filesystem::create_directories(config.data_root + "/embeddings");
  }
  void TearDown() override {
    velq::is_embedding_server_ok = false;
    velq::is_embedding_package_downloaded = false;
  }
  // The callback stands in for starting the embedding server. starts counts how often
  // check_sqlite_kvorn_ready asked for one.
  bool run() { return velq::check_sqlite_kvorn_ready(config, tables, [this] { ++starts; }); }
  velq::test::TempDir dir;
  velq::ai::LocalRuntimeConfig config;
  velq::VectorTables tables{(dir / "root" / "vectors").string(), std::nullopt};
  int starts = 0;
};

TEST_F(KvornReady, WithoutThePackageOnlyItsLine) {
  testing::internal::CaptureStdout();
  EXPECT_TRUE(run());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "is_embedding_package_downloaded is false!\n");
  EXPECT_FALSE(velq::is_embedding_server_ok);
  EXPECT_EQ(starts, 0);
  // Even without the package, the check returns true and creates the vectors "default" folder.
  EXPECT_TRUE(std::filesystem::is_directory(dir / "root" / "vectors" / "default"));
}

TEST_F(KvornReady, ServerAlreadyListeningIsTakenAsOurs) {
  velq::test::SharingListener listener;
  config.embedding_server_port = listener.port();
  velq::is_embedding_package_downloaded = true;
  testing::internal::CaptureStdout();
  // A listener already on the configured port is accepted as the embedding server: the flag is set
  // and nothing is started.
  run();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "embedding server start successfully!\n");
  EXPECT_TRUE(velq::is_embedding_server_ok);
  EXPECT_EQ(starts, 0);
}

TEST_F(KvornReady, ListenerOnAnotherPortDoesNotCount) {
  velq::test::SharingListener listener;
  config.embedding_server_port = velq::test::free_loopback_port();
  // This guards the premise of the test: if the free port matched the listener's, the test would
  // repeat the previous case.
  ASSERT_NE(config.embedding_server_port, listener.port());
  velq::is_embedding_package_downloaded = true;
  run();
  EXPECT_EQ(starts, 1);
  EXPECT_TRUE(velq::is_embedding_server_ok);  // set before the queued server listens
}

TEST_F(KvornReady, NothingHappensWithoutTheEmbeddingsFolder) {
  std::filesystem::remove_all(config.data_root + "/embeddings");
  velq::is_embedding_package_downloaded = true;
  testing::internal::CaptureStdout();
  // Without the embeddings folder the check prints nothing, starts nothing and leaves the flag
  // false. Its return value is not checked here.
  run();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(starts, 0);
  EXPECT_FALSE(velq::is_embedding_server_ok);
}

}  // namespace
