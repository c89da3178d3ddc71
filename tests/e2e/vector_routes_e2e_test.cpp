// "/add", "/search" and "/searchContext" against the real binary and the
// real vector engine, with the fake embedding server listening on the
// embedding port before the service starts (so the service takes it as its
// own and starts none).

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <regex>
#include <string>

#include <nlohmann/json.hpp>

#include "ai/local_runtime_config.h"
#include "ai/local_runtime_fixture.h"
#include "platform/port_probe.h"
#include "platform/process.h"
#include "support/raw_http.h"
#include "support/service_process.h"
#include "support/storage_fixture.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using velq::test::wait_until;

// Status 0 and a null body mean no reply came. The body is parsed without exceptions, so non-JSON
// text leaves a discarded value, and code() is 0 for anything but an object with "Code".
struct Reply {
  int status = 0;
  json body;
  std::string text;
  std::string allow_origin;
  int code() const { return body.is_object() && body.contains("Code") ? body["Code"].get<int>() : 0; }
};

class VectorRoutesE2E : public ::testing::Test {
 protected:
  // Installs the fake model server where the config expects the embedding server program. It also
  // writes a model file; the test that deletes this file is the one where the service reports the
  // package as not downloaded.
  void SetUp() override {
    config.data_root = (scratch / "root").string();
    config.public_folder = (scratch / "public").string();
    config.embedding_server_port = velq::test::free_loopback_port();
    velq::test::install_program(VELQ_FAKE_MODEL_SERVER, config.embedding_server_program());
    velq::test::write_file(config.embedding_model(), "model");
  }
  // The service goes first, then any program still running under the data root, such as an
  // embedding server the test or the service started.
  void TearDown() override {
    service.reset();
    velq::test::kill_programs_under(config.data_root);
  }
  // Runs the fake in its own process group with its output discarded, and waits until its port
  // listens, so the service finds a server already there.
  void start_fake() {
    velq::platform::SpawnOptions o;
    o.argv = {config.embedding_server_program(), "--embedding", "--port",
              std::to_string(config.embedding_server_port)};
    o.stdout_to = o.stderr_to = velq::platform::Redirect::null();
    o.own_process_group = true;
    ASSERT_TRUE(velq::platform::spawn_process(o).ok());
    ASSERT_TRUE(wait_until([&] { return velq::platform::is_port_listening(config.embedding_server_port); }));
  }
  // The environment gives the embedding server a one-second timeout and no GPU memory. Readiness
  // alone is not enough: the wait for vectors/default marks the point where the start-up job has
  // opened the tables.
  void start_service(velq::test::ServiceOptions options = {}) {
    options.env.insert(options.env.end(),
                       {{"QUILLMERE_ROOT_DIR", config.data_root},
                        {"PUBLIC", config.public_folder},
                        {"QUILLMERE_EMBEDDING_SERVER_PORT", std::to_string(config.embedding_server_port)},
                        {"QUILLMERE_EMBEDDING_TIMEOUT_S", "1"},
                        {"QUILLMERE_GPU_MEMORY", "none"}});
    service = std::make_unique<velq::test::ServiceProcess>(options);
    ASSERT_TRUE(service->wait_ready()) << service->stderr_text();
    // The start-up job has opened the tables once "default" exists.
    ASSERT_TRUE(wait_until([&] { return fs::is_directory(vectors_default()); }, 20s)) << service->stdout_text();
  }
  // One record for each start of the fake, read from a log under the data root. Comparing a record
  // with an argument list shows each record holds the command line.
  std::vector<std::vector<std::string>> starts() const {
    return velq::test::fake_records(fs::path(config.data_root) / "fake-server-starts.log");
  }
  fs::path vectors_default() const { return fs::path(config.data_root) / "vectors" / "default"; }
  // The fake reads this file to decide how to answer; an empty file returns it to normal replies.
  void set_mode(const std::string& mode) { velq::test::write_file(fs::path(config.data_root) / "fake-embedding-mode", mode); }
  // Keeps both the raw text and the parsed body, so a check can test for missing text as well as
  // for JSON values.
  Reply post(const std::string& path, const std::string& body) {
    auto res = service->post(path, body);
    Reply r;
    if (!res) return r;
    r.status = res->status;
    r.text = res->body;
    r.body = json::parse(res->body, nullptr, false);
    r.allow_origin = res->header("Access-Control-Allow-Origin").value_or("");
    return r;
  }
  Reply search(json request) { return post("/search", request.dump()); }
  // Two pages from the same source, with two and five words; the longer one ranks first in the
  // results.
  void add_two_pages() {
    json files = json::array(
        {{{"pageContent", "alpha beta"}, {"metadata", {{"id", 1}, {"page_no", 1}, {"source", "paper.pdf"}}}},
         {{"pageContent", "alpha beta gamma delta epsilon"},
          {"metadata", {{"id", 2}, {"page_no", 2}, {"source", "paper.pdf"}}}}});
    Reply r = post("/add", json{{"key", "pages"}, {"files", files}}.dump());
    ASSERT_EQ(r.status, 200) << r.text;
    EXPECT_EQ(r.body, json({{"message", "Add document successfully!"}}));
  }
  // Polls until the table answers with n rows.
  Reply wait_rows(size_t n) {
    Reply r;
    wait_until([&] {
      r = search({{"key", "pages"}, {"query", "alpha beta"}, {"show_fields", {"page_no", "page_content", "source"}}});
      return r.code() == 200 && r.body["ResultSize"] == n;
    }, 20s);
    return r;
  }

  velq::test::TempDir scratch;
  velq::ai::LocalRuntimeConfig config;
  std::unique_ptr<velq::test::ServiceProcess> service;
};

TEST_F(VectorRoutesE2E, AddedPagesAreFoundLongestFirstAndSurviveAKill) {
  start_fake();
  start_service();
  ASSERT_TRUE(service->wait_for_stdout("embedding server start successfully!\n", 10s)) << service->stdout_text();
  add_two_pages();
  Reply r = wait_rows(2);
  // The server already listening was taken as the service's own: no second start.
  EXPECT_EQ(starts().size(), 1u);
  ASSERT_EQ(r.code(), 200) << r.text;
  EXPECT_EQ(r.body["Message"], "Success");
  EXPECT_EQ(r.body["Total"], 2);
  EXPECT_EQ(r.body["ResultSize"], 2);
  // Both timings are whole milliseconds written as "<digits> ms".
  const std::regex ms("[0-9]+ ms");
  EXPECT_TRUE(std::regex_match(r.body["Cost"].get<std::string>(), ms)) << r.text;
  EXPECT_TRUE(std::regex_match(r.body["EmbeddingCost"].get<std::string>(), ms)) << r.text;
  const json& first = r.body["ResultItems"][0];
  // Fields come out as source, page_no, page_content whatever order show_fields uses; the request
  // listed page_no first.
  EXPECT_EQ(first["Fields"], json::parse(R"([{"Name":"source","Value":"paper.pdf"},{"Name":"page_no","Value":2},
                                             {"Name":"page_content","Value":"alpha beta gamma delta epsilon"}])"));
  EXPECT_EQ(r.body["ResultItems"][1]["Fields"][2]["Value"], "alpha beta");
  EXPECT_TRUE(first["Score"].is_number());

  // What is asked for decides what is listed.
  Reply bare = search({{"key", "pages"}, {"query", "alpha beta"}});
  EXPECT_EQ(bare.code(), 200);
  EXPECT_EQ(bare.body["Total"], 2);
  EXPECT_EQ(bare.body["ResultSize"], 0);
  EXPECT_EQ(bare.body["ResultItems"], json::array());
  Reply numbers = search({{"key", "pages"}, {"query", "alpha"}, {"show_fields", {"page_no"}}});
  EXPECT_EQ(numbers.code(), 200) << numbers.text;
  EXPECT_EQ(numbers.body["ResultSize"], 2);
  struct TopN {
    json topn;
    int rows;
  } topns[] = {{0, 0}, {-5, 0}, {1000000000000LL, 2}, {1, 1}, {"3", 2}};
  for (const auto& t : topns) {
    Reply c = search({{"key", "pages"}, {"query", "alpha"}, {"topn", t.topn}, {"show_fields", {"page_no"}}});
    EXPECT_EQ(c.code(), 200) << t.topn;
    EXPECT_EQ(c.body["ResultSize"], t.rows) << t.topn;
  }

  // The refusals, each with HTTP 200.
  struct Refusal {
    json request;
    int code;
    const char* message;
  } refusals[] = {{{{"query", "x"}}, 400, "key field is required!"},
                  {{{"key", "pages"}}, 401, "query field is required!"},
                  {{{"key", "nothere"}, {"query", "x"}}, 500, "vdb engine not exist!"}};
  for (const auto& f : refusals) {
    Reply c = search(f.request);
    EXPECT_EQ(c.status, 200);
    EXPECT_EQ(c.body, json({{"Code", f.code}, {"Message", f.message}})) << c.text;
  }
  // Each faulty reply from the embedding server gives Code 506.
  for (std::string mode : {"767", "shape", "notjson"}) {
    set_mode(mode);
    Reply c = search({{"key", "pages"}, {"query", "x"}});
    EXPECT_EQ(c.body, json({{"Code", 506}, {"Message", "not get result from embedding server!"}})) << mode;
  }
  set_mode("");

  // Every addition was on disk when it was made.
  service->kill(SIGKILL);
  ASSERT_TRUE(service->wait_exit(20s));
  start_service();
  Reply again = wait_rows(2);
  EXPECT_EQ(again.body["ResultItems"], r.body["ResultItems"]) << again.text;
}

// With no embedding server listening, the service starts one itself: the model link sits under the
// public folder's temp_bin, with context 8192, batch sizes 4096 and the configured port. Later
// adds and searches do not start a second one.
TEST_F(VectorRoutesE2E, ServiceStartsTheEmbeddingServerWhenNothingListens) {
  start_service();
  ASSERT_TRUE(wait_until([&] { return !starts().empty(); }, 20s)) << service->stdout_text() << service->stderr_text();
  const std::string link = config.public_folder + "/Documents/Velquarin/temp_bin/nomic-embed-text-v1.5.Q4_0.gguf";
  EXPECT_EQ(starts()[0], (std::vector<std::string>{"embedding-server", "-m", link, "-c", "8192", "-b", "4096", "-ub",
                                                    "4096", "--embedding", "--port",
                                                    std::to_string(config.embedding_server_port)}));
  ASSERT_TRUE(wait_until([&] { return velq::platform::is_port_listening(config.embedding_server_port); }));
  add_two_pages();
  Reply r = wait_rows(2);
  EXPECT_EQ(r.code(), 200) << r.text;
  EXPECT_EQ(starts().size(), 1u);
}

// With the service's timeout at 1 second, a silent server must end in 506 well within 15 seconds.
TEST_F(VectorRoutesE2E, SilentEmbeddingServerEndsWithinItsTimeout) {
  start_fake();
  start_service();
  add_two_pages();
  ASSERT_EQ(wait_rows(2).code(), 200);
  set_mode("silent");
  auto start = std::chrono::steady_clock::now();
  Reply c = search({{"key", "pages"}, {"query", "x"}});
  EXPECT_EQ(c.code(), 506) << c.text;
  EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
}

// A table whose schema is damaged is still registered, so searching it gives 504, not the 500 of
// an unknown key. A failed private-table search for /searchContext still answers 200 with a
// Context array.
TEST_F(VectorRoutesE2E, BrokenTableIsRegisteredAndItsSearchFails) {
  velq::test::write_file(vectors_default() / "broken" / "data" / "table.schema", "KVSCHEMA damaged");
  velq::test::write_file(vectors_default() / "VelquarinPrivate" / "data" / "table.schema", "KVSCHEMA damaged");
  start_fake();
  start_service();
  ASSERT_TRUE(service->wait_for_stdout("Load vdb table broken failed!\n", 10s)) << service->stdout_text();
  ASSERT_TRUE(service->wait_for_stdout("Load vdb table VelquarinPrivate failed!\n", 10s));
  Reply c = search({{"key", "broken"}, {"query", "x"}});
  EXPECT_EQ(c.body, json({{"Code", 504}, {"Message", "internal search error!"}})) << c.text;
  Reply ctx = post("/searchContext", json{{"query", "x"}, {"is_private", true}}.dump());
  EXPECT_EQ(ctx.code(), 200);
  EXPECT_EQ(ctx.body["Message"], "vdb search error!") << ctx.text;
  EXPECT_TRUE(ctx.body["Context"].is_array());
}

// The model file is removed, so the embedding server never becomes ready.
TEST_F(VectorRoutesE2E, WithoutTheEmbeddingPackageTheServerIsNotReady) {
  fs::remove(config.embedding_model());
  // A library table that is registered, though its data cannot be read.
  velq::test::write_file(vectors_default() / "VelquarinGeneral" / "data" / "table.schema", "KVSCHEMA damaged");
  start_service();
  ASSERT_TRUE(service->wait_for_stdout("is_embedding_package_downloaded is false!\n", 10s)) << service->stdout_text();
  add_two_pages();
  // The job makes the table, then cannot embed a page.
  Reply c;
  // Searches give 500 ("vdb engine not exist!") until the add job has made the table. After that,
  // the HTTP status itself is 500, with Code 501 in the body.
  ASSERT_TRUE(wait_until([&] {
    c = search({{"key", "pages"}, {"query", "x"}});
    return c.code() != 500;
  }, 20s)) << c.text;
  EXPECT_EQ(c.status, 500);
  EXPECT_EQ(c.body, json({{"Code", 501}, {"Message", "embedding server not ready!"}}));
  Reply ctx = post("/searchContext", json{{"query", "x"}}.dump());
  EXPECT_EQ(ctx.body["Message"], "Embedding server not ready!") << ctx.text;
  EXPECT_TRUE(ctx.body["Context"].is_array());
  EXPECT_TRUE(service->wait_for_stderr("embedding server not ready!\n", 5s));
  // The private context search reports a missing engine, not a server that is not ready.
  Reply priv = post("/searchContext", json{{"query", "x"}, {"is_private", true}}.dump());
  EXPECT_EQ(priv.body["Message"], "vdb engine not exist!") << priv.text;
}

// Each bad request gets HTTP 400 with {"error": ...} and creates no directory. Keys must be
// non-empty strings without slashes, must not be "..", and are refused at 65 characters.
TEST_F(VectorRoutesE2E, AddRefusesBadRequestsAndCreatesNothing) {
  start_fake();
  start_service();
  struct Case {
    std::string body;
    std::string error;
  } cases[] = {{R"({"files":[]})", "key field is required!"},
               {R"({"key":"pages"})", "files field is required!"},
               {R"({"key":"../../x","files":[]})", "invalid key"},
               {R"({"key":"a/b","files":[]})", "invalid key"},
               {R"({"key":"","files":[]})", "invalid key"},
               {R"({"key":"..","files":[]})", "invalid key"},
               {R"({"key":7,"files":[]})", "invalid key"},
               {R"({"key":")" + std::string(65, 'k') + R"(","files":[]})", "invalid key"}};
  for (const auto& c : cases) {
    Reply r = post("/add", c.body);
    EXPECT_EQ(r.status, 400) << c.body;
    EXPECT_EQ(r.body, json({{"error", c.error}})) << c.body;
  }
  // An unreadable body gets an error text that does not repeat any of the body.
  Reply broken = post("/add", R"({"key":"secret-body-text)");
  EXPECT_EQ(broken.status, 400);
  EXPECT_EQ(broken.text.find("secret-body-text"), std::string::npos) << broken.text;
  EXPECT_TRUE(broken.body["error"].is_string());
  // "files" that is not an array is taken and nothing is queued.
  Reply text_files = post("/add", R"({"key":"pages","files":"not pages"})");
  EXPECT_EQ(text_files.status, 200);
  EXPECT_EQ(std::distance(fs::directory_iterator(vectors_default()), fs::directory_iterator()), 0);
  EXPECT_FALSE(fs::exists(fs::path(config.data_root) / "x"));
}

// Refusals carry a Code in the body: 401 for a missing query, 407 for a non-boolean is_private or
// malformed JSON, and the refusals have no Context. When the vector search cannot run, the reply
// is still 200, with a Message saying why and a Context from the text search.
TEST_F(VectorRoutesE2E, SearchContextFallsBackToTheTextSearchAndSaysWhy) {
  start_fake();
  start_service();
  Reply missing = post("/searchContext", R"({"topn":3})");
  EXPECT_EQ(missing.body, json({{"Code", 401}, {"Message", "query field is required!"}}));
  EXPECT_EQ(missing.allow_origin, "*");
  Reply wrong = post("/searchContext", R"({"query":"x","is_private":"yes"})");
  EXPECT_EQ(wrong.code(), 407);
  EXPECT_FALSE(wrong.body.contains("Context"));
  EXPECT_EQ(post("/searchContext", "{\"query\":").code(), 407);
  Reply no_table = post("/searchContext", json{{"query", "cache"}}.dump());
  EXPECT_EQ(no_table.code(), 200);
  EXPECT_EQ(no_table.body["Message"], "vdb engine not exist!");
  EXPECT_TRUE(no_table.body["Context"].is_array());

  // An indexing batch makes the library's table.
  const fs::path zotero = scratch / "zotero";
  // An /init over a storage fixture makes the library's table through an indexing batch. A reply
  // with no Message then means the vector search itself answered.
  velq::test::write_storage_fixture(zotero, "vector-e2e-7c1", 1);
  ASSERT_EQ(post("/init", json{{"zotero_data_dir", zotero.string()}}.dump()).code(), 200);
  ASSERT_TRUE(wait_until([&] { return fs::is_directory(vectors_default() / "VelquarinGeneral"); }, 30s));
  Reply ok;
  ASSERT_TRUE(wait_until([&] {
    ok = post("/searchContext", json{{"query", "vector-e2e-7c1 cache"}, {"keys", ""}}.dump());
    return ok.code() == 200 && !ok.body.contains("Message") && !ok.body["Context"].empty();
  }, 30s)) << ok.text;
  EXPECT_EQ(ok.allow_origin, "*");
  EXPECT_TRUE(ok.body.contains("Cost"));
  EXPECT_TRUE(ok.body.contains("EmbeddingCost"));
  // A key filter that names no item leaves nothing.
  Reply filtered = post("/searchContext", json{{"query", "vector-e2e-7c1 cache"}, {"keys", "NOSUCHKY:"}}.dump());
  EXPECT_EQ(filtered.body["Context"], json::array()) << filtered.text;

  // When the embedding server fails, the fallback gives the same Context as the vector search did.
  set_mode("767");
  Reply bad = post("/searchContext", json{{"query", "vector-e2e-7c1 cache"}}.dump());
  EXPECT_EQ(bad.body["Message"], "not get result from embedding server!");
  EXPECT_EQ(bad.body["Context"], ok.body["Context"]);
}

// A copy of the service with a library beside it that lacks entry points,
// or with none at all: no vector table exists.
TEST_F(VectorRoutesE2E, PartialOrMissingLibraryMeansNoTables) {
  // Either case, a stub library without the entry points or no library at all, ends in "init vdb
  // engine failed!". Adds then make no table, and both routes report a missing engine.
  start_fake();
  for (bool stub : {true, false}) {
    velq::test::TempDir alone;
    fs::copy_file(VELQ_AGENT_BINARY, alone / "velquarin-agent");
    if (stub) fs::copy_file(VELQ_KVORN_STUB, alone / "libkvorn.so");
    velq::test::ServiceOptions o;
    o.binary = (alone / "velquarin-agent").string();
    start_service(o);
    add_two_pages();
    ASSERT_TRUE(service->wait_for_stdout("init vdb engine failed!\n", 10s)) << service->stdout_text();
    Reply c = search({{"key", "pages"}, {"query", "alpha"}});
    EXPECT_EQ(c.body, json({{"Code", 500}, {"Message", "vdb engine not exist!"}})) << stub;
    Reply ctx = post("/searchContext", json{{"query", "x"}}.dump());
    EXPECT_EQ(ctx.body["Message"], "vdb engine not exist!");
    EXPECT_TRUE(ctx.body["Context"].is_array());
    service.reset();
  }
}

}  // namespace
