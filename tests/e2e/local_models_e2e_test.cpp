// The local model routes against the real binary, with the fake servers and
// the fake download program installed in its data root.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "ai/local_runtime_config.h"
#include "platform/port_probe.h"
#include "platform/process.h"
#include "platform/process_identity.h"
#include "platform/tcp_listener.h"
#include "support/raw_http.h"
#include "support/service_process.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "ai/local_runtime_fixture.h"

namespace {

using velq::test::fake_records;
using velq::test::wait_until;
namespace fs = std::filesystem;

// The outcome of one request. code is the body's "Code" field, or 0 when no reply came, the body
// is not a JSON object or it has no "Code". body is parsed without exceptions, so non-JSON text
// gives a discarded value. text keeps the raw bytes for byte-exact comparisons.
struct Reply {
  int code = 0;
  nlohmann::json body;
  std::string text;
};

// Each test gets its own temporary tree holding the data root and the public folder, and a fresh
// loopback port for the chat server. A test sets gpu_memory and extra_env before calling start(),
// which hands them to the service process as environment variables.
class LocalModelsE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    velq::ai::fill_built_in_local_models();  // the test's own lookups of rows
    config.data_root = (root_dir / "root").string();
    config.public_folder = (root_dir / "public").string();
    config.llm_server_port = velq::test::free_loopback_port();
  }
  // The service goes first, so no live service can spawn a child after the sweep. The sweep then
  // ends the servers and downloads under this data root, including those left behind by a service
  // the test killed with SIGKILL.
  void TearDown() override {
    service.reset();
    velq::test::kill_programs_under(config.data_root);
  }
  void start() {
    velq::test::ServiceOptions options;
    // The stop timeout of 1 s bounds how long the service waits for a server that ignores SIGTERM.
    // The selection test relies on this when it expects a wait of at least 900 ms.
    options.env = {{"QUILLMERE_ROOT_DIR", config.data_root},
                   {"PUBLIC", config.public_folder},
                   {"QUILLMERE_LLM_SERVER_PORT", std::to_string(config.llm_server_port)},
                   {"QUILLMERE_SERVER_STOP_TIMEOUT_S", "1"},
                   {"QUILLMERE_MODEL_MIRROR_URL", "http://127.0.0.1:9/mirror"},
                   {"QUILLMERE_GPU_MEMORY", gpu_memory}};
    // Appended after the defaults, so a test can add variables such as the download stall timeout
    // without restating the rest.
    options.env.insert(options.env.end(), extra_env.begin(), extra_env.end());
    service = std::make_unique<velq::test::ServiceProcess>(options);
    // ASSERT_TRUE inside this void helper ends only start() itself, so a service that never
    // becomes ready leaves the calling test running on with a null or unready service.
    ASSERT_TRUE(service->wait_ready()) << service->stderr_text();
  }
  // Puts the fake binaries where the configuration expects the real server and download programs.
  // /checkEnv answers 201 before this and 200 after it, with no restart in between.
  void install_fakes() {
    velq::test::install_program(VELQ_FAKE_MODEL_SERVER, config.llm_server_program());
    velq::test::install_program(VELQ_FAKE_DOWNLOAD, config.download_program());
  }
  // The request is built by hand so a test can send exactly the headers it chooses, including an
  // empty "model: ". Every call expects HTTP 200 because these routes report errors through the
  // JSON "Code". If no reply comes within 20 s, the Reply keeps code 0.
  Reply get(const std::string& path, std::initializer_list<std::string> headers = {}) {
    std::vector<std::string> all = {"Host: 127.0.0.1"};
    all.insert(all.end(), headers.begin(), headers.end());
    std::string request = "GET " + path + " HTTP/1.1\r\n";
    for (const auto& h : all) request += h + "\r\n";
    request += "\r\n";
    velq::test::RawHttpConnection conn(service->port());
    conn.send(request);
    auto res = conn.read_response(std::chrono::seconds(20));
    Reply r;
    if (!res) return r;
    EXPECT_EQ(res->status, 200);
    r.text = res->body;
    r.body = nlohmann::json::parse(res->body, nullptr, false);
    if (r.body.is_object() && r.body.contains("Code")) r.code = r.body["Code"];
    return r;
  }
  // Unlike get, this does not check the HTTP status.
  Reply post(const std::string& path, const std::string& body) {
    auto res = service->post(path, body);
    Reply r;
    if (!res) return r;
    r.text = res->body;
    r.body = nlohmann::json::parse(res->body, nullptr, false);
    if (r.body.is_object() && r.body.contains("Code")) r.code = r.body["Code"];
    return r;
  }
  // Both the progress and selection routes take publisher and model as request headers, not as
  // query parameters.
  Reply progress(const std::string& model) {
    return get("/getLocalModelDownloadProgress", {"publisher: LocalLLM", "model: " + model});
  }
  Reply select(const std::string& model) { return get("/selectModel", {"publisher: LocalLLM", "model: " + model}); }
  fs::path root_file(const char* name) const { return fs::path(config.data_root) / name; }
  // One record per start of the fake server. The tests also read records as argv lists, so
  // records[i] is the i-th start.
  size_t starts() const { return fake_records(root_file("fake-server-starts.log")).size(); }
  // Probes only the configured chat port, so a same-named server on any other port never counts as
  // ours.
  bool chat_listening() const { return velq::platform::is_port_listening(config.llm_server_port); }

  velq::test::TempDir root_dir;
  velq::ai::LocalRuntimeConfig config;
  // "none" is passed through as QUILLMERE_GPU_MEMORY. The adapter test replaces it with two sizes
  // to get GPU flags on the server's command line.
  std::string gpu_memory = "none";
  std::vector<std::pair<std::string, std::string>> extra_env;
  std::unique_ptr<velq::test::ServiceProcess> service;
};

TEST_F(LocalModelsE2E, CodeTablesOfTheSixRoutes) {
  start();
  // The first check runs before install_fakes, the second after it, so readiness is re-examined on
  // each request rather than fixed at start-up.
  EXPECT_EQ(get("/checkEnv").text, R"({"Code":201,"Message":"Env not ready!"})");
  install_fakes();
  EXPECT_EQ(get("/checkEnv").text, R"({"Code":200,"Message":"Env ready!"})");

  EXPECT_EQ(get("/network").text, R"({"Code":200,"Message":"Success!","Network":"global"})");
  struct NetCase {
    const char* body;
    int code;
    // For non-string "network" values or unparsable bodies, only the code 402 is pinned down.
    const char* message;  // nullptr: not checked here
  } net[] = {
      {R"({"network":"china"})", 200, "Set HF env successfully!"},
      {R"({"other":1})", 400, "key field is required!"},
      {R"([1])", 400, "key field is required!"},
      {R"({"network":5})", 402, nullptr},
      {R"(not json secret-token)", 402, nullptr},
  };
  for (const auto& c : net) {
    SCOPED_TRACE(c.body);
    Reply r = post("/checkNetwork", c.body);
    EXPECT_EQ(r.code, c.code);
    if (c.message) EXPECT_EQ(r.body["Message"], c.message);
    // The error text names the kind of error, never the request's bytes.
    EXPECT_EQ(r.text.find("secret"), std::string::npos) << r.text;
    // nlohmann's parse errors quote the input after "last read"; this check and the "secret" one
    // make sure none of the request body is echoed back.
    EXPECT_EQ(r.text.find("last read"), std::string::npos) << r.text;
  }
  // The message still names the kind of failure, the parser's "parse error".
  EXPECT_NE(post("/checkNetwork", "not json").body["Message"].get<std::string>().find("parse error"),
            std::string::npos);
  // Still "china" after the failing cases, so a rejected request leaves the stored setting as it
  // was.
  EXPECT_EQ(get("/network").body["Network"], "china");
  EXPECT_EQ(post("/checkNetwork", R"({"network":"global"})").code, 200);
  EXPECT_EQ(get("/network").body["Network"], "global");

  // The same failure gets different codes on different routes. For example, missing parameters are
  // 403 on /checkServer and /selectModel but 205 on the progress route.
  struct Case {
    const char* path;
    std::vector<std::string> headers;
    int code;
    const char* message;
  } cases[] = {
      {"/checkServer", {}, 403, "Parameters error!"},
      {"/checkServer", {"model: "}, 403, "Parameters error!"},
      {"/checkServer", {"model: no-such"}, 201, "Input model error!"},
      {"/checkServer", {"model: gemma-3-1b"}, 203, "llm server not started!"},
      {"/selectModel", {"model: gemma-3-1b"}, 403, "Parameters error!"},
      {"/selectModel", {"publisher: OpenAI", "model: gemma-3-1b"}, 201, "Input publisher error!"},
      {"/selectModel", {"publisher: LocalLLM", "model: no-such"}, 202, "Input model error!"},
      {"/getLocalModelDownloadProgress", {"publisher: LocalLLM"}, 205, "Parameters error!"},
      {"/getLocalModelDownloadProgress", {"publisher: x", "model: gemma-3-1b"}, 201, "Input publisher error"},
      {"/getLocalModelDownloadProgress", {"publisher: LocalLLM", "model: no-such"}, 202, "Local model unknown!"},
      {"/getLocalModelDownloadProgress", {"publisher: LocalLLM", "model: gemma-3-1b"}, 204, "Model file not exist!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.headers.size()));
    std::string request_headers;
    Reply r;
    // get takes an initializer_list, which cannot be built from a runtime vector, so the call is
    // chosen by header count.
    if (c.headers.empty()) r = get(c.path);
    else if (c.headers.size() == 1) r = get(c.path, {c.headers[0]});
    else r = get(c.path, {c.headers[0], c.headers[1]});
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.body["Message"], c.message);
    // Every error reply of the progress route also carries DownloadingPercent -1 and IsDownloading
    // false.
    if (std::string(c.path) == "/getLocalModelDownloadProgress") {
      EXPECT_EQ(r.body["DownloadingPercent"], -1);
      EXPECT_EQ(r.body["IsDownloading"], false);
    }
  }
  // A listener on another port is not the chat server.
  velq::test::SharingListener other;
  // Still 203 while the SharingListener is alive: only the configured chat port counts.
  EXPECT_EQ(get("/checkServer", {"model: gemma-3-1b"}).code, 203);
  // None of the requests above started a server.
  EXPECT_EQ(starts(), 0u);
}

TEST_F(LocalModelsE2E, ProgressFromPartialFilesAndOneStartOnceDownloaded) {
  install_fakes();
  start();
  const auto* row = velq::ai::find_local_model("gemma-3-1b");
  const uint64_t expected = row->expected_size;
  velq::test::put_partial(config, "gemma-3-1b", ".b.incomplete", expected);  // not the first name
  velq::test::put_partial(config, "gemma-3-1b", ".a.incomplete", expected / 2);
  // The start-up check has given the row its expected size.
  ASSERT_TRUE(wait_until([&] { return progress("gemma-3-1b").code == 203; }));
  // A percentage of 50.0 matches the half-sized .a file, not the full-sized .b file.
  Reply half = progress("gemma-3-1b");
  // Matched on the raw text because the exact form "50.0" and the key order are part of the
  // contract.
  EXPECT_NE(half.text.find("\"DownloadingPercent\":50.0,\"IsDownloading\":true"), std::string::npos) << half.text;
  EXPECT_EQ(half.body["Message"], "Local model downloading");

  fs::remove(config.partial_dir(row->repository_id) + "/" + row->file_name + ".b.incomplete");
  // Worked example: with an expected size of 250000, the file becomes 251000 bytes, which is 100.4
  // %. The percentage is not capped at 100.
  velq::test::put_partial(config, "gemma-3-1b", ".a.incomplete", expected + expected / 250);  // 100.4 %
  velq::test::put_model(config, "gemma-3-1b", 4096, false);
  // The model file exists but has no marker, so the row still reports downloading with the partial
  // file's percentage.
  Reply no_marker = progress("gemma-3-1b");
  EXPECT_EQ(no_marker.code, 203) << no_marker.text;
  EXPECT_NEAR(no_marker.body["DownloadingPercent"].get<double>(), 100.4, 1e-6);
  EXPECT_EQ(no_marker.body["IsDownloading"], true);

  velq::test::put_model(config, "gemma-3-1b", 4096, true);
  // Twenty progress queries after completion; starts() == 1 below shows they start the server only
  // once between them.
  for (int i = 0; i < 20; ++i) {
    Reply r = progress("gemma-3-1b");
    EXPECT_EQ(r.code, 200) << r.text;
    EXPECT_EQ(r.body["Message"], "Local model downloaded");
    EXPECT_EQ(r.body["IsDownloading"], false);
  }
  ASSERT_TRUE(wait_until([&] { return chat_listening(); }));
  // The server was started for gemma-3-1b, yet the check for qwen-3-1.7b reports it running.
  EXPECT_EQ(get("/checkServer", {"model: qwen-3-1.7b"}).text, R"({"Code":200,"Message":"llm server is running!"})");
  EXPECT_EQ(starts(), 1u);
}

TEST_F(LocalModelsE2E, SelectingADownloadedModelReplacesOurServerOnly) {
  install_fakes();
  velq::test::put_model(config, "gemma-3-1b", 4096, true);
  velq::test::put_model(config, "qwen-3-1.7b", 8192, true);
  // While this file exists, the first server ignores SIGTERM. It is removed once that server
  // listens, so later servers stop normally.
  velq::test::write_file(root_file("fake-server-ignore-term"), "");
  start();
  // The first server: one that ignores SIGTERM.
  ASSERT_TRUE(wait_until([&] { return progress("qwen-3-1.7b").code == 200; }));
  ASSERT_TRUE(wait_until([&] { return chat_listening(); }));
  fs::remove(root_file("fake-server-ignore-term"));

  // A same-named program that the service did not start.
  int stranger_port = velq::test::free_loopback_port();
  velq::platform::SpawnOptions other;
  other.argv = {config.llm_server_program(), "--port", std::to_string(stranger_port)};
  other.stdout_to = other.stderr_to = velq::platform::Redirect::null();
  auto stranger = velq::platform::spawn_process(other);
  ASSERT_TRUE(stranger.ok());
  ASSERT_TRUE(wait_until([&] { return velq::platform::is_port_listening(stranger_port); }));

  auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(select("gemma-3-1b").text, R"({"Code":200,"Message":"Success!"})");
  EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(900));  // waited for the kill
  // Three start records: the first server, the stranger started from the same program, and the
  // gemma-3-1b server.
  ASSERT_TRUE(wait_until([&] { return starts() == 3; }));
  auto records = fake_records(root_file("fake-server-starts.log"));
  std::string link = config.public_model_dir() + "/gemma-3-1b-it-Q8_0.gguf";
  // No GPU flags appear because gpu_memory is "none"; compare the adapter test's -ngl and -mg.
  EXPECT_EQ(records[2], (std::vector<std::string>{"velquarin-local-llm", "-m", link, "-c", "0", "--port",
                                                  std::to_string(config.llm_server_port)}));
  struct stat a {}, b{};
  const auto* row = velq::ai::find_local_model("gemma-3-1b");
  ASSERT_EQ(::stat(config.model_path(row->repository_id, row->file_name).c_str(), &a), 0);
  ASSERT_EQ(::stat(link.c_str(), &b), 0);
  // stat follows links, so equal inodes show that the public path reaches the stored model file
  // rather than a copy of it.
  EXPECT_EQ(a.st_ino, b.st_ino);
  ASSERT_TRUE(wait_until([&] { return chat_listening(); }));
  // The stranger survives, so only the service's own server was replaced. It is then stopped with
  // no grace period.
  EXPECT_EQ(velq::platform::has_exited(stranger.child.pid), std::optional<bool>(false));
  velq::platform::stop_child(stranger.child.pid, std::chrono::milliseconds(0));
}

// The chat server process that runs the fake program, or nullopt.
std::optional<velq::platform::ProcessIdentity> chat_server_process(const velq::ai::LocalRuntimeConfig& config) {
  // Iterating /proc with an error_code means unreadable entries do not throw. Non-numeric names
  // such as "self" are skipped, and the first process running this program wins.
  const std::string program = fs::canonical(config.llm_server_program()).string();
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    auto id = velq::platform::process_identity(std::stoi(name));
    if (id && id->program == program) return id;
  }
  return std::nullopt;
}

TEST_F(LocalModelsE2E, AfterAKillAndRestartSelectingAnotherModelReplacesTheEarlierRunsServer) {
  install_fakes();
  velq::test::put_model(config, "gemma-3-1b", 4096, true);
  velq::test::put_model(config, "qwen-3-1.7b", 8192, true);
  start();
  EXPECT_EQ(select("gemma-3-1b").text, R"({"Code":200,"Message":"Success!"})");
  ASSERT_TRUE(wait_until([&] { return starts() == 1 && chat_listening(); }));
  auto first = chat_server_process(config);
  ASSERT_TRUE(first);

  // The service is only ever killed; its server goes on holding the port.
  service->kill(SIGKILL);
  ASSERT_TRUE(service->wait_exit(std::chrono::seconds(10)));
  service.reset();
  // The server outlives its SIGKILLed service and keeps holding the chat port, so the next run has
  // to find and stop it.
  ASSERT_TRUE(velq::platform::still_running(*first));
  start();

  EXPECT_EQ(select("qwen-3-1.7b").text, R"({"Code":200,"Message":"Success!"})");
  // Already gone when the selection returns, so the new run waited for the earlier run's server
  // before answering.
  EXPECT_FALSE(velq::platform::still_running(*first));
  ASSERT_TRUE(wait_until([&] { return starts() == 2 && chat_listening(); }));
  auto records = fake_records(root_file("fake-server-starts.log"));
  EXPECT_EQ(records[1][2], config.public_model_dir() + "/Qwen3-1.7B-Q8_0.gguf");
  EXPECT_EQ(records[1].size(), 7u) << "no BIND-FAILED: the earlier run's server was gone first";
  auto second = chat_server_process(config);
  ASSERT_TRUE(second);
  EXPECT_NE(second->pid, first->pid);
}

TEST_F(LocalModelsE2E, ADownloadThatOutlivedAKillIsWaitedForAndNotStartedAgain) {
  install_fakes();
  start();
  // While this file exists, the fake download waits, which keeps the download running across the
  // kill.
  velq::test::write_file(root_file("fake-download-hold"), "");
  EXPECT_EQ(select("gemma-3-1b").code, 205);
  // Killed once the download is recorded as ours.
  ASSERT_TRUE(wait_until([&] { return fs::exists(root_file("child-processes/download-gemma-3-1b-it-Q8_0.gguf")); }));
  service->kill(SIGKILL);
  ASSERT_TRUE(service->wait_exit(std::chrono::seconds(10)));
  service.reset();
  start();

  EXPECT_EQ(select("gemma-3-1b").code, 205);
  ASSERT_TRUE(service->wait_for_stdout("of an earlier run still runs")) << service->stdout_text();
  fs::remove(root_file("fake-download-hold"));
  // The earlier run's download finishes, and its model is started.
  ASSERT_TRUE(wait_until([&] { return chat_listening(); }, std::chrono::seconds(20)));
  // One download in total: the new run waited for the earlier one instead of starting its own.
  EXPECT_EQ(fake_records(root_file("fake-download.log")).size(), 1u);
  EXPECT_EQ(starts(), 1u);
  EXPECT_EQ(progress("gemma-3-1b").code, 200);
}

TEST_F(LocalModelsE2E, ADownloadThatOutlivedAKillAndMakesNoProgressIsStoppedAndStartedAgain) {
  // The held download makes no progress, so after 1 s the new run stops it and downloads again.
  extra_env = {{"QUILLMERE_DOWNLOAD_STALL_TIMEOUT_S", "1"}};
  install_fakes();
  start();
  velq::test::write_file(root_file("fake-download-hold"), "");
  EXPECT_EQ(select("gemma-3-1b").code, 205);
  // Killed once the download is recorded as ours.
  ASSERT_TRUE(wait_until([&] { return fs::exists(root_file("child-processes/download-gemma-3-1b-it-Q8_0.gguf")); }));
  service->kill(SIGKILL);
  ASSERT_TRUE(service->wait_exit(std::chrono::seconds(10)));
  service.reset();
  start();

  EXPECT_EQ(select("gemma-3-1b").code, 205);
  ASSERT_TRUE(service->wait_for_stdout("made no progress for 1 s; stopping it and downloading again"))
      << service->stdout_text();
  // The earlier run's download is gone and ours has started: let ours finish.
  ASSERT_TRUE(wait_until([&] { return fake_records(root_file("fake-download.log")).size() == 2; }));
  fs::remove(root_file("fake-download-hold"));
  ASSERT_TRUE(wait_until([&] { return chat_listening(); }, std::chrono::seconds(20)));
  EXPECT_EQ(starts(), 1u);
  EXPECT_EQ(progress("gemma-3-1b").code, 200);
  // The row's download was released: selecting it again starts no download.
  EXPECT_EQ(select("gemma-3-1b").code, 200);
  EXPECT_EQ(fake_records(root_file("fake-download.log")).size(), 2u);
}

TEST_F(LocalModelsE2E, ASameNamedChatServerOfAnotherDataRootIsNotOurs) {
  install_fakes();
  velq::test::put_model(config, "gemma-3-1b", 4096, true);
  // Another instance's chat server: the same program name, its own data
  // root and port.
  velq::ai::LocalRuntimeConfig other = config;
  // Same program name, but under its own data root, so the executable path differs from ours.
  other.data_root = (root_dir / "other-root").string();
  velq::test::install_program(VELQ_FAKE_MODEL_SERVER, other.llm_server_program());
  int other_port = velq::test::free_loopback_port();
  while (other_port == config.llm_server_port) other_port = velq::test::free_loopback_port();
  velq::platform::SpawnOptions options;
  options.argv = {other.llm_server_program(), "--port", std::to_string(other_port)};
  options.stdout_to = options.stderr_to = velq::platform::Redirect::null();
  auto stranger = velq::platform::spawn_process(options);
  ASSERT_TRUE(stranger.ok());
  // The destructor stops the stranger even when an ASSERT returns early from the test.
  struct Reap {
    int pid;
    ~Reap() { velq::platform::stop_child(pid, std::chrono::milliseconds(0)); }
  } reap{stranger.child.pid};
  ASSERT_TRUE(wait_until([&] { return velq::platform::is_port_listening(other_port); }));
  start();

  // 203 right after start: the other instance's server neither counts as ours nor blocks ours.
  EXPECT_EQ(get("/checkServer", {"model: gemma-3-1b"}).code, 203);
  ASSERT_TRUE(wait_until([&] { return progress("gemma-3-1b").code == 200; }));
  // Ours is started beside it.
  ASSERT_TRUE(wait_until([&] { return starts() == 1 && chat_listening(); }));
  EXPECT_EQ(get("/checkServer", {"model: gemma-3-1b"}).code, 200);
  EXPECT_EQ(velq::platform::has_exited(stranger.child.pid), std::optional<bool>(false));
}

TEST_F(LocalModelsE2E, AServerThatCannotBindItsPortIsLoggedWithItsStatusAndErrorLog) {
  install_fakes();
  velq::test::put_model(config, "gemma-3-1b", 4096, true);
  // The test holds the chat port for its whole run, so the started server cannot bind and exits.
  auto taken = velq::platform::open_tcp_listener("127.0.0.1", config.llm_server_port);
  ASSERT_TRUE(taken.fd.valid()) << taken.error;
  start();
  // The selection itself succeeds; the failure appears only later in the service's stderr, with
  // the exit status and the path of the server's error log.
  EXPECT_EQ(select("gemma-3-1b").code, 200);
  ASSERT_TRUE(service->wait_for_stderr("exited with status 3; its error output is in " +
                                       config.error_log_path("llm-server")))
      << service->stderr_text();
  // The log line also names the program path and its pid.
  EXPECT_NE(service->stderr_text().find("[Local model] " + config.llm_server_program() + " (pid "), std::string::npos);
}

TEST_F(LocalModelsE2E, TheRuntimeJobFindsTheAdaptersBeforeItOpensTheVectorTables) {
  gpu_memory = "1073741824,8589934592";  // the second adapter is the larger
  install_fakes();
  velq::test::put_installed_runtime(config);  // so that the job reaches its last step
  velq::test::put_model(config, "gemma-3-1b", 4096, true);
  start();
  // The vector tables are the job's last step, the adapters its first.
  ASSERT_TRUE(wait_until([&] { return fs::is_directory(root_file("vectors/default")); }, std::chrono::seconds(20)));
  EXPECT_EQ(select("gemma-3-1b").text, R"({"Code":200,"Message":"Success!"})");
  ASSERT_TRUE(wait_until([&] { return starts() == 1; }));
  std::string link = config.public_model_dir() + "/gemma-3-1b-it-Q8_0.gguf";
  // -mg 1 is the zero-based index of the second adapter, which is the larger one.
  EXPECT_EQ(fake_records(root_file("fake-server-starts.log"))[0],
            (std::vector<std::string>{"velquarin-local-llm", "-m", link, "-c", "0", "-ngl", "99", "-mg", "1", "--port",
                                      std::to_string(config.llm_server_port)}));
}

TEST_F(LocalModelsE2E, DownloadsOnceRetriesAfterAFailureAndStartsTheFinishedModel) {
  install_fakes();
  start();
  // Under "china" the download record carries HF-MIRROR and the mirror endpoint, as checked below.
  EXPECT_EQ(post("/checkNetwork", R"({"network":"china"})").code, 200);
  velq::test::write_file(root_file("fake-download-hold"), "");
  EXPECT_EQ(select("gemma-3-1b").text, R"({"Code":205,"Message":"Downloading"})");
  ASSERT_TRUE(wait_until([&] { return fake_records(root_file("fake-download.log")).size() == 1; }));
  EXPECT_EQ(select("gemma-3-1b").code, 205);  // still downloading: no second download
  fs::remove(root_file("fake-download-hold"));
  ASSERT_TRUE(wait_until([&] { return chat_listening(); }));
  auto downloads = fake_records(root_file("fake-download.log"));
  ASSERT_EQ(downloads.size(), 1u);
  // Record layout: program name, python home, its Lib folder, repository, file, a fixed word, the
  // mirror word, and the endpoint variable.
  EXPECT_EQ(downloads[0], (std::vector<std::string>{"huggingface_download", config.python_home(),
                                                    config.python_home() + "/Lib", "unsloth/gemma-3-1b-it-GGUF",
                                                    "gemma-3-1b-it-Q8_0.gguf", "velquarin", "HF-MIRROR",
                                                    "HF_ENDPOINT=http://127.0.0.1:9/mirror"}));

  // A download that leaves nothing: the next selection tries again.
  EXPECT_EQ(post("/checkNetwork", R"({"network":"global"})").code, 200);
  // While this file exists, the download fails and leaves nothing behind.
  velq::test::write_file(root_file("fake-download-fail"), "");
  EXPECT_EQ(select("qwen-3-1.7b").code, 205);
  // The switch goes only once the failed download has seen it.
  ASSERT_TRUE(wait_until([&] { return fake_records(root_file("fake-download-failures.log")).size() == 1; }));
  fs::remove(root_file("fake-download-fail"));
  // The fake logs before it downloads: once the retry is logged, no further
  // selection is sent, so a finished retry is never asked for again here.
  ASSERT_TRUE(wait_until([&] {
    if (fake_records(root_file("fake-download.log")).size() == 3) return true;
    EXPECT_EQ(select("qwen-3-1.7b").code, 205);
    return false;
  }));
  downloads = fake_records(root_file("fake-download.log"));
  ASSERT_EQ(downloads[2].size(), 7u);  // no mirror word under "global"
  EXPECT_EQ(downloads[2][5], "velquarin");
  // The endpoint chosen under "china" is still passed after the switch back to "global".
  EXPECT_EQ(downloads[2].back(), "HF_ENDPOINT=http://127.0.0.1:9/mirror");  // chosen once, kept
  // The finished download replaces the running server with its model.
  ASSERT_TRUE(wait_until([&] { return starts() == 2; }));
  auto records = fake_records(root_file("fake-server-starts.log"));
  EXPECT_EQ(records[1][2], config.public_model_dir() + "/Qwen3-1.7B-Q8_0.gguf");
  EXPECT_EQ(records[1].size(), 7u) << "no BIND-FAILED: the old server was gone first";
  EXPECT_EQ(progress("qwen-3-1.7b").code, 200);
}

}  // namespace
