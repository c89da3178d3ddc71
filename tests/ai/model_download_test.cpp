// The download program's command lines and environment, and the job that
// downloads a model and then starts it.

#include "ai/model_download.h"

#include <gtest/gtest.h>

#include <thread>

#include "ai/llm_server.h"
#include "common/child_record.h"
#include "local_runtime_fixture.h"
#include "platform/port_probe.h"
#include "platform/process.h"
#include "platform/process_identity.h"

namespace {

using namespace velq::ai;
using velq::test::fake_records;
using velq::test::wait_until;
namespace fs = std::filesystem;

// Only the exact lowercase "china" adds HF-MIRROR after the six base arguments, since "China" and
// the empty network both get the plain list. The second half needs the process-wide mirror choice
// unset. Before it is chosen, download_environment gives nullopt. Afterwards it gives a full
// environment holding config.mirror_url as HF_ENDPOINT.
TEST(DownloadCommand, MirrorWordOnlyForChinaAndEndpointOnlyOnceChosen) {
  LocalRuntimeConfig config;
  config.data_root = "/r";
  config.mirror_url = "http://127.0.0.1:9/mirror";
  // The expected order is the program, the Python home, its Lib folder, the repository, the file
  // name and the fixed word "velquarin". All of the paths are derived from data_root "/r".
  const std::vector<std::string> base = {"/r/local-models/bin/download-release/huggingface_download",
                                         "/r/local-models/bin/download-release/python",
                                         "/r/local-models/bin/download-release/python/Lib",
                                         "unsloth/gemma-3-1b-it-GGUF",
                                         "gemma-3-1b-it-Q8_0.gguf",
                                         "velquarin"};
  auto with_mirror = base;
  with_mirror.push_back("HF-MIRROR");
  struct Case {
    const char* network;
    std::vector<std::string> argv;
  } cases[] = {{"global", base}, {"china", with_mirror}, {"China", base}, {"", base}};
  for (const auto& c : cases)
    EXPECT_EQ(download_command(config, "unsloth/gemma-3-1b-it-GGUF", "gemma-3-1b-it-Q8_0.gguf", c.network), c.argv)
        << c.network;

  // The mirror choice lasts for the rest of the process. If any earlier test in this program made
  // it, this assertion stops the test instead of letting the nullopt check below pass for the
  // wrong reason.
  ASSERT_FALSE(hugging_face_mirror_chosen());
  EXPECT_EQ(download_environment(config), std::nullopt);
  // The current value is saved so the last check can show that choosing the mirror changes only
  // the environment handed to the child, not this process's own.
  const char* before = std::getenv("HF_ENDPOINT");
  // setHuggingFaceMirror writes to standard output. The capture keeps that out of the test log,
  // and it must be ended, which is why the result of GetCapturedStdout is dropped.
  testing::internal::CaptureStdout();
  EXPECT_TRUE(setHuggingFaceMirror());
  testing::internal::GetCapturedStdout();
  auto env = download_environment(config);
  ASSERT_TRUE(env);
  // A count of exactly one also rules out the variable appearing twice, once inherited and once
  // added.
  EXPECT_EQ(std::count(env->begin(), env->end(), "HF_ENDPOINT=http://127.0.0.1:9/mirror"), 1);
  // Our own environment is left as it was.
  EXPECT_EQ(std::getenv("HF_ENDPOINT"), before);
}

// Each test gets a fresh scratch data root with the fake download program installed at the
// configured path. TearDown stops any model server a job started and kills any spawned download
// still alive, so no process or port is left to the next test.
class DownloadJob : public ::testing::Test {
 protected:
  void SetUp() override {
    config = velq::test::fake_runtime_config(scratch.path());
    velq::test::install_program(VELQ_FAKE_DOWNLOAD, config.download_program());
  }
  void TearDown() override {
    stop_llm_server(config);
    reap_survivor();
  }
  fs::path root_file(const char* name) const { return fs::path(config.data_root) / name; }
  // This counts runs of the fake program by the records it appends to fake-download.log under the
  // data root.
  size_t downloads() const { return fake_records(root_file("fake-download.log")).size(); }

  // A download of key as an earlier run would have left it: started and
  // recorded, and now holding (while fake-download-hold exists) after its
  // partial file was written.
  std::optional<velq::platform::ProcessIdentity> earlier_runs_download(const std::string& key) {
    // The row is used without a null check, so key must be one find_local_model knows.
    const LocalModelDetail* row = find_local_model(key);
    // The hold file is created before the spawn so the fake program pauses after writing its
    // partial file instead of finishing. Removing the file lets every fake run held on it
    // complete.
    velq::test::write_file(root_file("fake-download-hold"), "");
    velq::platform::SpawnOptions options;
    options.argv = download_command(config, row->repository_id, row->file_name, "global");
    options.stdout_to = options.stderr_to = velq::platform::Redirect::null();
    options.own_process_group = true;
    auto started = velq::platform::spawn_process(options);
    if (!started.ok()) return std::nullopt;
    // The pid is stored before anything else can fail, so reap_survivor still kills the child when
    // recording or the wait below gives up.
    survivor_pid = started.child.pid;
    std::string error;
    if (!velq::record_child(config.child_records_dir(), "download-" + row->file_name, survivor_pid, error))
      return std::nullopt;
    const fs::path partial = fs::path(config.partial_dir(row->repository_id)) / (row->file_name + ".tmp123.incomplete");
    // Waiting for the partial file means the survivor has reached its holding point, with a file
    // of fixed size, before its identity is taken and returned.
    if (!wait_until([&] { return fs::exists(partial); })) return std::nullopt;
    return velq::platform::process_identity(survivor_pid);
  }
  void reap_survivor() {
    // A zero grace period stops the child at once. Resetting the pid to -1 makes a second call,
    // such as TearDown after a test already reaped, do nothing.
    if (survivor_pid > 0) velq::platform::stop_child(survivor_pid, std::chrono::milliseconds(0));
    survivor_pid = -1;
  }

  velq::test::TempDir scratch;
  LocalRuntimeConfig config;
  int survivor_pid = -1;
};

// The stall bound is 1 s and the survivor's partial file never changes. The job is therefore
// expected to stop the survivor and run its own download: two runs in total, the row downloaded
// and no longer downloading, the child record removed and the server listening.
TEST_F(DownloadJob, AnEarlierRunsDownloadThatMakesNoProgressIsStoppedAndStartedAgain) {
  config.download_stall_timeout = std::chrono::seconds(1);
  auto survivor = earlier_runs_download("gemma-3-1b");
  ASSERT_TRUE(survivor);
  const LocalModelDetail* row = find_local_model("gemma-3-1b");
  testing::internal::CaptureStdout();
  // The job runs on a thread because it blocks while the survivor lives. Meanwhile the main thread
  // watches for the survivor to end.
  std::thread job([&] { download_and_start(config, "gemma-3-1b", "global"); });
  const bool given_up = wait_until([&] { return !velq::platform::still_running(*survivor); });
  // Ours may finish once the earlier one is gone.
  fs::remove(root_file("fake-download-hold"));
  job.join();
  std::string out = testing::internal::GetCapturedStdout();
  reap_survivor();
  // given_up is checked only after the hold is removed, the thread joined and the survivor reaped.
  // A failed wait therefore still frees the job instead of leaving the thread blocked.
  ASSERT_TRUE(given_up);
  EXPECT_NE(out.find("made no progress for 1 s; stopping it and downloading again"), std::string::npos) << out;
  // Two runs: the survivor's own, recorded when it started, plus the job's fresh one.
  EXPECT_EQ(downloads(), 2u);
  EXPECT_TRUE(row->downloaded);
  EXPECT_FALSE(row->downloading);
  EXPECT_FALSE(velq::recorded_child(config.child_records_dir(), "download-" + row->file_name));
  ASSERT_TRUE(wait_until([&] { return velq::platform::is_port_listening(config.llm_server_port); }));
}

// Here the survivor's partial file keeps growing for longer than the 2 s bound. The job has to
// count that growth as progress, keep waiting, and then use the survivor's result, so there is
// only one run in total.
TEST_F(DownloadJob, AnEarlierRunsDownloadWhoseFilesGrowIsWaitedFor) {
  config.download_stall_timeout = std::chrono::seconds(2);
  auto survivor = earlier_runs_download("gemma-3-1b");
  ASSERT_TRUE(survivor);
  const LocalModelDetail* row = find_local_model("gemma-3-1b");
  const fs::path partial = fs::path(config.partial_dir(row->repository_id)) / (row->file_name + ".tmp123.incomplete");
  testing::internal::CaptureStdout();
  std::thread job([&] { download_and_start(config, "gemma-3-1b", "global"); });
  // It grows for longer than the bound, a little at a time.
  const auto until = std::chrono::steady_clock::now() + config.download_stall_timeout + std::chrono::seconds(1);
  // Growth starts from the current size and adds 4096 bytes every 100 ms. Over about 3 s that is
  // roughly 30 resizes, and each gap is far inside the bound.
  for (uintmax_t size = fs::file_size(partial); std::chrono::steady_clock::now() < until; size += 4096) {
    fs::resize_file(partial, size);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // Being alive after more than the bound shows that growth kept the job from stopping it.
  EXPECT_TRUE(velq::platform::still_running(*survivor));
  fs::remove(root_file("fake-download-hold"));
  job.join();
  std::string out = testing::internal::GetCapturedStdout();
  reap_survivor();
  EXPECT_NE(out.find("of an earlier run has ended"), std::string::npos) << out;
  EXPECT_EQ(downloads(), 1u);
  EXPECT_TRUE(row->downloaded);
  EXPECT_FALSE(row->downloading);
}

// A server is first started on qwen-3-1.7b. Downloading gemma-3-1b must then stop that server
// before the new model's server starts on the same port.
TEST_F(DownloadJob, FinishedDownloadStopsTheOldServerAndStartsTheNewModel) {
  velq::test::put_model(config, "qwen-3-1.7b", 4096, true);
  confirmLocalModelsDownloaded(config, "qwen-3-1.7b");
  // The start claim is taken before start_llm_server, and the test stops if it cannot be had.
  ASSERT_TRUE(claim_llm_server_start());
  int old_pid = start_llm_server(config, "qwen-3-1.7b");
  ASSERT_GT(old_pid, 0);
  ASSERT_TRUE(wait_until([&] { return velq::platform::is_port_listening(config.llm_server_port); }));

  download_and_start(config, "gemma-3-1b", "global");
  const LocalModelDetail* row = find_local_model("gemma-3-1b");
  EXPECT_TRUE(row->downloaded);
  EXPECT_FALSE(row->downloading);
  // 3u << 20 is 3,145,728 bytes, expected in place of the catalogue's expected size.
  EXPECT_EQ(row->size, 3u << 20);  // the real size, not the expected one
  auto downloads = fake_records(root_file("fake-download.log"));
  ASSERT_EQ(downloads.size(), 1u);
  // The mirror is chosen for the whole process once a test chose it.
  EXPECT_EQ(downloads[0].back(), hugging_face_mirror_chosen() ? "HF_ENDPOINT=" : "HF_ENDPOINT=(unset)");
  EXPECT_EQ(downloads[0][5], "velquarin");
  // Two starts are expected: the old qwen server at index 0 and the new gemma one at index 1.
  ASSERT_TRUE(wait_until([&] { return fake_records(root_file("fake-server-starts.log")).size() == 2; }));
  auto starts = fake_records(root_file("fake-server-starts.log"));
  EXPECT_EQ(starts[1][2], config.public_model_dir() + "/gemma-3-1b-it-Q8_0.gguf");
  // Seven fields is a clean start. The message shows that a start which could not bind records an
  // extra BIND-FAILED field.
  EXPECT_EQ(starts[1].size(), 7u) << "no BIND-FAILED: the old server was gone first";
  // Signal 0 only probes for the process, so a nonzero result means the old pid is gone.
  EXPECT_NE(::kill(old_pid, 0), 0);
  EXPECT_EQ(llm_server_state(), LlmServerState::Running);
}

// The fail marker makes the fake download fail and leave nothing, after which the row must not
// stay downloading. With downloading set by hand the job must return without a run, and once it is
// cleared the retry runs.
TEST_F(DownloadJob, DownloadThatLeavesNothingCanBeRetriedAndADownloadingRowIsNotStartedAgain) {
  velq::test::write_file(root_file("fake-download-fail"), "");
  download_and_start(config, "gemma-3-1b", "china");
  const LocalModelDetail* row = find_local_model("gemma-3-1b");
  EXPECT_FALSE(row->downloaded);
  EXPECT_FALSE(row->downloading);  // released: a later request retries
  auto downloads = fake_records(root_file("fake-download.log"));
  ASSERT_EQ(downloads.size(), 1u);
  // Index 6 is the seventh argument. It holds HF-MIRROR because this run used the "china" network.
  EXPECT_EQ(downloads[0][6], "HF-MIRROR");

  fs::remove(root_file("fake-download-fail"));
  find_local_model("gemma-3-1b")->downloading = true;  // another job holds it
  download_and_start(config, "gemma-3-1b", "global");
  EXPECT_EQ(fake_records(root_file("fake-download.log")).size(), 1u);

  find_local_model("gemma-3-1b")->downloading = false;
  download_and_start(config, "gemma-3-1b", "global");
  EXPECT_EQ(fake_records(root_file("fake-download.log")).size(), 2u);
  EXPECT_TRUE(row->downloaded);
  ASSERT_TRUE(wait_until([&] { return velq::platform::is_port_listening(config.llm_server_port); }));
}

// With the program gone, the job for a known key must not leave the row marked downloading. An
// unknown key must report on standard error, and download_hf_model returns -1.
TEST_F(DownloadJob, MissingProgramOrUnknownKey) {
  fs::remove(config.download_program());
  testing::internal::CaptureStderr();
  download_and_start(config, "gemma-3-1b", "global");
  download_and_start(config, "no-such-model", "global");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Local model no-such-model not exist!\n"), std::string::npos) << err;
  EXPECT_FALSE(find_local_model("gemma-3-1b")->downloading);
  EXPECT_EQ(download_hf_model(config, "a/b", "c.gguf", "global"), -1);
}

}  // namespace
