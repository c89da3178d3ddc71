// The download program's command lines and environment, and the job that
// downloads a model and then starts it.

#include "ai/model_download.h"

#include <gtest/gtest.h>

#include "ai/llm_server.h"
#include "local_runtime_fixture.h"
#include "platform/port_probe.h"
#include "platform/process.h"

namespace {

using namespace velq::ai;
using velq::test::fake_records;
using velq::test::wait_until;
namespace fs = std::filesystem;

TEST(DownloadCommand, MirrorWordOnlyForChinaAndEndpointOnlyOnceChosen) {
  LocalRuntimeConfig config;
  config.data_root = "/r";
  config.mirror_url = "http://127.0.0.1:9/mirror";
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

  ASSERT_FALSE(hugging_face_mirror_chosen());
  EXPECT_EQ(download_environment(config), std::nullopt);
  const char* before = std::getenv("HF_ENDPOINT");
  testing::internal::CaptureStdout();
  EXPECT_TRUE(setHuggingFaceMirror());
  testing::internal::GetCapturedStdout();
  auto env = download_environment(config);
  ASSERT_TRUE(env);
  EXPECT_EQ(std::count(env->begin(), env->end(), "HF_ENDPOINT=http://127.0.0.1:9/mirror"), 1);
  // Our own environment is left as it was.
  EXPECT_EQ(std::getenv("HF_ENDPOINT"), before);
}

class DownloadJob : public ::testing::Test {
 protected:
  void SetUp() override {
    config = velq::test::fake_runtime_config(scratch.path());
    velq::test::install_program(VELQ_FAKE_DOWNLOAD, config.download_program());
  }
  void TearDown() override { stop_llm_server(config); }
  fs::path root_file(const char* name) const { return fs::path(config.data_root) / name; }

  velq::test::TempDir scratch;
  LocalRuntimeConfig config;
};

TEST_F(DownloadJob, FinishedDownloadStopsTheOldServerAndStartsTheNewModel) {
  velq::test::put_model(config, "qwen-3-1.7b", 4096, true);
  confirmLocalModelsDownloaded(config, "qwen-3-1.7b");
  ASSERT_TRUE(claim_llm_server_start());
  int old_pid = start_llm_server(config, "qwen-3-1.7b");
  ASSERT_GT(old_pid, 0);
  ASSERT_TRUE(wait_until([&] { return velq::platform::is_port_listening(config.llm_server_port); }));

  download_and_start(config, "gemma-3-1b", "global");
  const LocalModelDetail* row = find_local_model("gemma-3-1b");
  EXPECT_TRUE(row->downloaded);
  EXPECT_FALSE(row->downloading);
  EXPECT_EQ(row->size, 3u << 20);  // the real size, not the expected one
  auto downloads = fake_records(root_file("fake-download.log"));
  ASSERT_EQ(downloads.size(), 1u);
  // The mirror is chosen for the whole process once a test chose it.
  EXPECT_EQ(downloads[0].back(), hugging_face_mirror_chosen() ? "HF_ENDPOINT=" : "HF_ENDPOINT=(unset)");
  EXPECT_EQ(downloads[0][5], "velquarin");
  ASSERT_TRUE(wait_until([&] { return fake_records(root_file("fake-server-starts.log")).size() == 2; }));
  auto starts = fake_records(root_file("fake-server-starts.log"));
  EXPECT_EQ(starts[1][2], config.public_model_dir() + "/gemma-3-1b-it-Q8_0.gguf");
  EXPECT_EQ(starts[1].size(), 7u) << "no BIND-FAILED: the old server was gone first";
  EXPECT_NE(::kill(old_pid, 0), 0);
  EXPECT_EQ(llm_server_state(), LlmServerState::Running);
}

TEST_F(DownloadJob, DownloadThatLeavesNothingCanBeRetriedAndADownloadingRowIsNotStartedAgain) {
  velq::test::write_file(root_file("fake-download-fail"), "");
  download_and_start(config, "gemma-3-1b", "china");
  const LocalModelDetail* row = find_local_model("gemma-3-1b");
  EXPECT_FALSE(row->downloaded);
  EXPECT_FALSE(row->downloading);  // released: a later request retries
  auto downloads = fake_records(root_file("fake-download.log"));
  ASSERT_EQ(downloads.size(), 1u);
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
