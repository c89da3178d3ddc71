// The chat and embedding servers: command lines, model links, one start at
// a time, stopping only our own servers, and the port tests.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>

#include "ai/embedding_server.h"
#include "ai/gpu_info.h"
#include "ai/llm_server.h"
#include "ai/public_model_link.h"
#include "ai/server_process.h"
#include "common/child_record.h"
#include "local_runtime_fixture.h"
#include "platform/process.h"
#include "platform/process_identity.h"
#include "platform/port_probe.h"

namespace {

using namespace velq::ai;
using velq::test::fake_records;
using velq::test::wait_until;
namespace fs = std::filesystem;

// Joins the words with single spaces and no leading or trailing space, so a command compares as
// one string.
std::string joined(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& x : v) s += (s.empty() ? "" : " ") + x;
  return s;
}

// Each command is the server program, then "-m" and the model path, then options that depend on
// the key. "-ngl 99 -mg <id>" is added only when the model's expected size fits in 0.9 of the
// adapter's memory. For example, 0.9 of 8 GiB is about 7.73e9, which holds 4280405792 bytes but
// not 8709518880.
TEST(LlmServerCommand, OptionsPerKindOfKeyAndAdapter) {
  fill_built_in_local_models();
  LocalRuntimeConfig config;
  config.data_root = "/r";
  const std::string prog = "/r/local-models/bin/llm-server-deploy-package/velquarin-local-llm -m /p/x.gguf";
  // Adapters whose dedicated and usable memory are equal, with ids 0 and 2.
  const GpuInfo gib8{0, 8ULL << 30, 8ULL << 30};
  const GpuInfo gib1{2, 1ULL << 30, 1ULL << 30};
  struct Case {
    const char* key;
    std::optional<GpuInfo> gpu;
    const char* options;
  } cases[] = {
      {"gpt-oss-20b", std::nullopt, " -c 50000 -n 20000"},
      {"mistral-7b", std::nullopt, " -c 4096 -n 8192"},
      {"mistral-7b-small", gib8, " -c 4096 -n 8192 -ngl 99 -mg 0"},
      {"deepseek-distill-llama", std::nullopt, " -c 4096 -n 8192 --temp 0.6 --top-p 0.95"},
      {"deepseek-distill-qwen-1.5b", gib8, " -c 0 -n 8192 --temp 0.6 --top-p 0.95 -ngl 99 -mg 0"},
      {"gemma-3n-e4b", std::nullopt, " -c 0 -n 8192 --temp 1.0 --top-p 0.95 --top-k 64 --min-p 0.0"},
      {"llama-3.1-8b-small", std::nullopt, " -c 4096"},
      // 8709518880 bytes do not fit in 0.9 of 8 GiB; 4280405792 do.
      {"qwen-3-8b", gib8, " -c 0"},
      {"qwen-3-4b", gib8, " -c 0 -ngl 99 -mg 0"},
      // 0.9 of 1 GiB holds none of the catalogue; the id is the adapter's own.
      {"gemma-3-1b", gib1, " -c 0"},
      {"gemma-3-1b", GpuInfo{2, 2ULL << 30, 2ULL << 30}, " -c 0 -ngl 99 -mg 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    // The catalogue's expected size is what decides whether the model is offloaded to the adapter.
    uint64_t size = find_local_model(c.key)->expected_size;
    EXPECT_EQ(joined(llm_server_command(config, c.key, "/p/x.gguf", size, c.gpu)), prog + c.options);
  }
  // Another port than the server's own default is passed on, last.
  config.llm_server_port = 18080;
  // phi-4 gets only "-c 0", and a port other than the default comes last as "--port".
  EXPECT_EQ(joined(llm_server_command(config, "phi-4", "/p/x.gguf", 1, std::nullopt)), prog + " -c 0 --port 18080");
  // The embedding command has fixed batch and context options and always ends with its port, which
  // is 9099 in a default config.
  EXPECT_EQ(joined(embedding_server_command(config, "/p/e.gguf")),
            "/r/local-models/bin/llm-server-deploy-package/embedding-server -m /p/e.gguf -c 8192 -b 4096 -ub 4096 "
            "--embedding --port 9099");
}

// Both the chat and embedding program paths hold the fake server, each on its own free loopback
// port, inside a per-test scratch folder.
class LocalServers : public ::testing::Test {
 protected:
  void SetUp() override {
    config = velq::test::fake_runtime_config(scratch.path());
    config.embedding_server_port = velq::test::free_loopback_port();
    velq::test::install_program(VELQ_FAKE_MODEL_SERVER, config.embedding_server_program());
  }
  // The chat server is stopped through the service, strangers are killed without a grace period,
  // and any embedding-server children are terminated, so no fake outlives the test.
  void TearDown() override {
    stop_llm_server(config);
    for (int pid : strangers) velq::platform::stop_child(pid, std::chrono::milliseconds(0));
    velq::platform::terminate_children("embedding-server", std::chrono::milliseconds(0));
  }
  // The fake server appends one line per start to this log, with tab-separated fields beginning
  // with its program name.
  fs::path starts_log() const { return fs::path(config.data_root) / "fake-server-starts.log"; }
  // Writes a 4096-byte model with its marker and runs the disk check, so the row is marked
  // downloaded before a start.
  void downloaded(const std::string& key) {
    velq::test::put_model(config, key, 4096, true);
    confirmLocalModelsDownloaded(config, key);
  }
  bool llm_listening() const { return velq::platform::is_port_listening(config.llm_server_port); }

  velq::test::TempDir scratch;
  LocalRuntimeConfig config;
  std::vector<int> strangers;
};

// The public link is a hard link: the stat calls show it shares the model's inode. A stale file of
// the same name is replaced, and the public model folder is created with mode 0700.
TEST_F(LocalServers, ModelLinkSharesTheModelsInodeAndReplacesAnOldLink) {
  downloaded("gemma-3-1b");
  const LocalModelDetail* row = find_local_model("gemma-3-1b");
  std::string model = config.model_path(row->repository_id, row->file_name);
  velq::test::write_file(config.public_model_dir() + "/" + row->file_name, "stale");
  std::string link = MapModelToPublicSpace(config, model, row->file_name);
  EXPECT_EQ(link, config.public_folder + "/Documents/Velquarin/temp_bin/gemma-3-1b-it-Q8_0.gguf");
  struct stat a {}, b{};
  ASSERT_EQ(::stat(model.c_str(), &a), 0);
  ASSERT_EQ(::stat(link.c_str(), &b), 0);
  EXPECT_EQ(a.st_ino, b.st_ino);
  // b is reused here to read the public model folder's mode.
  EXPECT_EQ(::stat(config.public_model_dir().c_str(), &b), 0);
  EXPECT_EQ(b.st_mode & 0777, 0700u);

  testing::internal::CaptureStdout();
  // A missing source gives an empty path, with the error on stdout.
  EXPECT_EQ(MapModelToPublicSpace(config, model + ".missing", row->file_name), "");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error: Source model not found at " + model + ".missing\n");
  LocalRuntimeConfig no_public = config;
  no_public.public_folder = "";
  testing::internal::CaptureStderr();
  // An empty public folder gives an empty path, with the error on stderr.
  EXPECT_EQ(MapModelToPublicSpace(no_public, model, row->file_name), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: PUBLIC not set.\n");
  testing::internal::CaptureStderr();
  // A file name climbing out with ".." gives an empty path and creates nothing outside the public
  // model folder. The captured stderr is discarded because only the outcome matters.
  EXPECT_EQ(MapModelToPublicSpace(config, model, "../escape.gguf"), "");
  testing::internal::GetCapturedStderr();
  EXPECT_FALSE(fs::exists(config.public_folder + "/Documents/Velquarin/escape.gguf"));
}

// A hard link cannot cross file systems, so the public folder is moved onto /dev/shm. The test is
// skipped when the data root's top folder is already on that device.
TEST_F(LocalServers, LinkAcrossFileSystemsReportsTheDifferentDrivesLines) {
  struct stat tmp {}, shm{};
  if (::stat(config.data_root.substr(0, config.data_root.find('/', 1)).c_str(), &tmp) != 0 ||
      ::stat("/dev/shm", &shm) != 0 || tmp.st_dev == shm.st_dev)
    GTEST_SKIP() << "/dev/shm is not another file system here";
  config.public_folder = "/dev/shm/" + fs::path(scratch.path()).filename().string() + "-public";
  downloaded("gemma-3-1b");
  const LocalModelDetail* row = find_local_model("gemma-3-1b");
  testing::internal::CaptureStderr();
  EXPECT_EQ(MapModelToPublicSpace(config, config.model_path(row->repository_id, row->file_name), row->file_name), "");
  std::string err = testing::internal::GetCapturedStderr();
  fs::remove_all(config.public_folder);
  EXPECT_EQ(err, "Error: CreateHardLinkW failed, error code = 18\nCannot create hard link across different drives.\n");
  // The server is not started on an empty model path.
  ASSERT_TRUE(claim_llm_server_start());
  testing::internal::CaptureStderr();
  EXPECT_EQ(start_llm_server(config, "gemma-3-1b"), -1);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(llm_server_state(), LlmServerState::Idle);
  EXPECT_TRUE(fake_records(starts_log()).empty());
}

// check_llm_server gives -2 while nothing listens on the chat port and 0 once the port listens.
TEST_F(LocalServers, StartsWithTheExactArgvOnItsPortAndChecksThePort) {
  downloaded("qwen-3-4b");
  EXPECT_EQ(check_llm_server(config), -2);
  ASSERT_TRUE(claim_llm_server_start());
  EXPECT_FALSE(claim_llm_server_start());  // one start at a time
  // The pid comes back before the server listens, hence the wait below.
  int pid = start_llm_server(config, "qwen-3-4b");
  ASSERT_GT(pid, 0);
  EXPECT_EQ(llm_server_state(), LlmServerState::Running);
  EXPECT_FALSE(claim_llm_server_start());
  ASSERT_TRUE(wait_until([&] { return check_llm_server(config) == 0; }));
  auto starts = fake_records(starts_log());
  ASSERT_EQ(starts.size(), 1u);
  // The server is given the public link rather than the model's own path, and "--port" appears
  // because the fixture's port is not the default.
  EXPECT_EQ(starts[0], (std::vector<std::string>{"velquarin-local-llm", "-m",
                                                 config.public_model_dir() + "/Qwen3-4B-Q8_0.gguf", "-c", "0",
                                                 "--port", std::to_string(config.llm_server_port)}));
  // Stopping returns 0, resets the state to Idle, and frees the port.
  EXPECT_EQ(stop_llm_server(config), 0);
  EXPECT_EQ(llm_server_state(), LlmServerState::Idle);
  EXPECT_EQ(check_llm_server(config), -2);
}

// Neither an unknown key nor a known but not downloaded one is started. Each failed start releases
// the claim, which is why the next loop pass can claim again.
TEST_F(LocalServers, UnknownOrNotDownloadedModelIsNotStarted) {
  for (const char* key : {"no-such-model", "gemma-3-1b"}) {
    ASSERT_TRUE(claim_llm_server_start());
    testing::internal::CaptureStderr();
    EXPECT_EQ(start_llm_server(config, key), -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(llm_server_state(), LlmServerState::Idle);
    if (std::string(key) == "no-such-model") EXPECT_EQ(err, "Local model no-such-model not exist!\n");
  }
  EXPECT_TRUE(fake_records(starts_log()).empty());
}

// The stranger is spawned directly, not through the service. Our fake is told by the marker file
// to ignore SIGTERM, so the stop must wait out the 300 ms timeout and then kill it, while the
// stranger keeps running and listening.
TEST_F(LocalServers, StopKillsOurServerThatIgnoresTermAndSparesAStrangerOfTheSameName) {
  downloaded("gemma-3-1b");
  // A same-named program that this service did not start.
  int stranger_port = velq::test::free_loopback_port();
  velq::platform::SpawnOptions other;
  other.argv = {config.llm_server_program(), "--port", std::to_string(stranger_port)};
  other.stdout_to = other.stderr_to = velq::platform::Redirect::null();
  auto spawned = velq::platform::spawn_process(other);
  ASSERT_TRUE(spawned.ok());
  strangers.push_back(spawned.child.pid);
  ASSERT_TRUE(wait_until([&] { return velq::platform::is_port_listening(stranger_port); }));

  velq::test::write_file(fs::path(config.data_root) / "fake-server-ignore-term", "");
  ASSERT_TRUE(claim_llm_server_start());
  int pid = start_llm_server(config, "gemma-3-1b");
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(wait_until([&] { return llm_listening(); }));
  auto before = std::chrono::steady_clock::now();
  stop_llm_server(config);
  auto took = std::chrono::steady_clock::now() - before;
  EXPECT_GE(took, std::chrono::milliseconds(250));  // it had its time after SIGTERM
  EXPECT_EQ(llm_server_state(), LlmServerState::Idle);
  EXPECT_FALSE(llm_listening());
  // kill with signal 0 fails once the process is gone.
  EXPECT_NE(::kill(pid, 0), 0);
  EXPECT_EQ(velq::platform::has_exited(spawned.child.pid), std::optional<bool>(false));
  EXPECT_TRUE(velq::platform::is_port_listening(stranger_port));
}

// With no server of ours running, stop returns 0 without waiting out the stop timeout.
TEST_F(LocalServers, StopWithNothingRunningReturnsAtOnce) {
  auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(stop_llm_server(config), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(250));
}

// The embedding server needs its model file. A start while its port already listens launches
// nothing more, and stopping the chat server leaves the embedding server running.
TEST_F(LocalServers, EmbeddingServerStartsWithItsArgvUnlessItsPortListens) {
  velq::test::write_file(config.embedding_model(), "model");
  EXPECT_EQ(check_embedding_server(config), -2);
  ASSERT_EQ(start_embedding_server(config), 0);
  ASSERT_TRUE(wait_until([&] { return check_embedding_server(config) == 0; }));
  auto starts = fake_records(starts_log());
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0], (std::vector<std::string>{"embedding-server", "-m",
                                                 config.public_model_dir() + "/nomic-embed-text-v1.5.Q4_0.gguf", "-c",
                                                 "8192", "-b", "4096", "-ub", "4096", "--embedding", "--port",
                                                 std::to_string(config.embedding_server_port)}));
  // Already listening: nothing more is started.
  EXPECT_EQ(start_embedding_server(config), 0);
  EXPECT_EQ(fake_records(starts_log()).size(), 1u);
  // Not a chat server: stopping the chat server leaves it running.
  stop_llm_server(config);
  EXPECT_EQ(check_embedding_server(config), 0);
}

// The service records the embedding child it started under its role. When the configured port
// changes, that recorded child is stopped and a new one is started, while a same-named stranger is
// left alone.
TEST_F(LocalServers, OurEmbeddingServerLeftOnAnotherPortIsStoppedAndOursStarted) {
  velq::test::write_file(config.embedding_model(), "model");
  ASSERT_EQ(start_embedding_server(config), 0);
  ASSERT_TRUE(wait_until([&] { return check_embedding_server(config) == 0; }));
  auto old = velq::recorded_child(config.child_records_dir(), kEmbeddingServerRole);
  ASSERT_TRUE(old);
  // A same-named program of someone else, on a port of its own.
  int stranger_port = velq::test::free_loopback_port();
  velq::platform::SpawnOptions other;
  other.argv = {config.embedding_server_program(), "--embedding", "--port", std::to_string(stranger_port)};
  other.stdout_to = other.stderr_to = velq::platform::Redirect::null();
  auto stranger = velq::platform::spawn_process(other);
  ASSERT_TRUE(stranger.ok());
  strangers.push_back(stranger.child.pid);
  ASSERT_TRUE(wait_until([&] { return velq::platform::is_port_listening(stranger_port); }));

  // The port setting changed since ours was started.
  LocalRuntimeConfig moved = config;
  moved.embedding_server_port = velq::test::free_loopback_port();
  testing::internal::CaptureStdout();
  ASSERT_EQ(start_embedding_server(moved), 0);
  testing::internal::GetCapturedStdout();
  EXPECT_FALSE(velq::platform::still_running(*old));
  ASSERT_TRUE(wait_until([&] { return check_embedding_server(moved) == 0; }));
  auto starts = fake_records(starts_log());
  // The three starts are ours, the stranger (the fake logs it too), and the replacement on the new
  // port.
  ASSERT_EQ(starts.size(), 3u);
  EXPECT_EQ(starts[2].back(), std::to_string(moved.embedding_server_port));
  auto now = velq::recorded_child(config.child_records_dir(), kEmbeddingServerRole);
  ASSERT_TRUE(now);
  EXPECT_NE(now->pid, old->pid);
  EXPECT_EQ(velq::platform::has_exited(stranger.child.pid), std::optional<bool>(false));

  // Ours on the configured port is kept, even before it listens.
  EXPECT_EQ(start_embedding_server(moved), 0);
  EXPECT_EQ(fake_records(starts_log()).size(), 3u);
  EXPECT_TRUE(velq::platform::still_running(*now));
}

// The port comes from the last "--port" value. A missing value gives the default, and a value out
// of range or not fully numeric gives -1. argv[0] is never read as an option.
TEST(ServerPort, FromTheCommandLine) {
  struct Case {
    std::vector<std::string> argv;
    int port;
  } cases[] = {
      {{"s", "-m", "x"}, kDefaultLlmServerPort},
      {{"s", "--port", "9099"}, 9099},
      {{"s", "--port", "1", "--port", "2"}, 2},
      {{"s", "--port"}, kDefaultLlmServerPort},
      {{"s", "--port", "99999"}, -1},
      {{"s", "--port", "12ab"}, -1},
      {{"--port", "s"}, kDefaultLlmServerPort},  // the program itself is no option
  };
  for (const auto& c : cases) EXPECT_EQ(server_port_of(c.argv), c.port) << joined(c.argv);
}

// A missing model or a missing program each makes the start return -1 without launching anything.
TEST_F(LocalServers, EmbeddingServerNeedsItsProgramAndModel) {
  EXPECT_EQ(start_embedding_server(config), -1);  // no model
  velq::test::write_file(config.embedding_model(), "model");
  fs::remove(config.embedding_server_program());
  EXPECT_EQ(start_embedding_server(config), -1);  // no program
  EXPECT_TRUE(fake_records(starts_log()).empty());
}

}  // namespace
