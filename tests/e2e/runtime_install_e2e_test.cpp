// The local runtime's installation by the real binary on an empty data
// root: the release package from an HTTPS host on loopback (trusted through
// QUILLMERE_CA_FILE), the other packages through the fake download program
// that the release package carries, then the embedding server and the
// vector tables.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "ai/local_runtime_config.h"
#include "ai/local_runtime_fixture.h"
#include "platform/port_probe.h"
#include "support/runtime_packages.h"
#include "support/service_process.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using velq::test::fake_records;
using velq::test::wait_until;

// Returns the permission bits including setuid, setgid and sticky (mask 07777), or -1 when stat
// fails. For example, a directory made with 0700 returns 448.
int mode_of(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

class RuntimeInstallE2E : public ::testing::Test {
 protected:
  // The initializers use scratch_ and set_, so they depend on member declaration order: scratch_,
  // then set_, then host_. Reordering those fields would use them before construction.
  RuntimeInstallE2E()
      : set_(velq::test::build_runtime_packages(scratch_ / "packages", VELQ_FAKE_DOWNLOAD, VELQ_FAKE_MODEL_SERVER)),
        host_(set_.release) {
    config_.data_root = (scratch_ / "root").string();
    config_.public_folder = (scratch_ / "public").string();
    config_.embedding_server_port = velq::test::free_loopback_port();
    config_.llm_server_port = velq::test::free_loopback_port();
  }
  void TearDown() override {
    service_.reset();
    velq::test::kill_programs_under(config_.data_root);
  }
  void start() {
    // Resetting first lets a second start() replace a running service.
    service_.reset();
    velq::test::ServiceOptions options;
    // The release URL and CA file point at the loopback HTTPS host, and the digest variables carry
    // the SHA-256 of each package built in the constructor.
    options.env = {{"QUILLMERE_ROOT_DIR", config_.data_root},
                   {"PUBLIC", config_.public_folder},
                   {"QUILLMERE_EMBEDDING_SERVER_PORT", std::to_string(config_.embedding_server_port)},
                   {"QUILLMERE_LLM_SERVER_PORT", std::to_string(config_.llm_server_port)},
                   {"QUILLMERE_GPU_MEMORY", "none"},
                   {"QUILLMERE_CA_FILE", host_.ca_file()},
                   {"QUILLMERE_RELEASE_BASE_URL", host_.base_url()},
                   {"QUILLMERE_RELEASE_SHA256", set_.release_sha256},
                   {"QUILLMERE_SERVER_PACKAGE_SHA256", set_.server_sha256},
                   {"QUILLMERE_EMBEDDINGS_PACKAGE_SHA256", set_.embeddings_sha256},
                   {"QUILLMERE_GPU_PACKAGE_SHA256", set_.gpu_sha256},
                   {"QUILLMERE_SERVER_PACKAGE_FILE", velq::test::kTestServerPackageFile},
                   {"QUILLMERE_DOWNLOAD_TIMEOUT_S", "5"},
                   {velq::test::kFakePackagesVariable, set_.folder.string()}};
    service_ = std::make_unique<velq::test::ServiceProcess>(options);
    ASSERT_TRUE(service_->wait_ready()) << service_->stderr_text();
  }
  json get(const std::string& path) {
    auto res = service_->get(path);
    // Null JSON when no reply came, a discarded value when the body is not JSON.
    return res ? json::parse(res->body, nullptr, false) : json();
  }
  // Counts requests for the release path only; a second start must not add one.
  size_t fetches() { return host_.server().request_count(velq::test::ReleaseHost::kPath); }
  std::vector<std::vector<std::string>> downloads() const {
    return fake_records(fs::path(config_.data_root) / "fake-download.log");
  }
  bool tables_open() const { return fs::is_directory(fs::path(config_.data_root) / "vectors" / "default"); }
  bool embedding_server_listens() const { return velq::platform::is_port_listening(config_.embedding_server_port); }

  velq::test::TempDir scratch_;
  velq::test::RuntimePackageSet set_;
  velq::test::ReleaseHost host_;
  velq::ai::LocalRuntimeConfig config_;
  std::unique_ptr<velq::test::ServiceProcess> service_;
};

TEST_F(RuntimeInstallE2E, FirstStartInstallsEverythingAndASecondDownloadsNothing) {
  start();
  ASSERT_TRUE(wait_until([&] { return tables_open() && embedding_server_listens(); }, 60s))
      << service_->stdout_text() << service_->stderr_text();
  // The GPU add-on job runs beside the installation.
  ASSERT_TRUE(wait_until([&] { return fs::is_regular_file(config_.gpu_add_on_marker()); }, 30s))
      << service_->stderr_text();

  EXPECT_NE(service_->stdout_text().find("unzip download_release_package....after unzip download_release_package...."),
            std::string::npos);
  EXPECT_EQ(fetches(), 1u);
  // Data, models, bin and embeddings folders are 0700, while the release folder, its program and
  // the server package contents are 0755.
  for (const auto& [path, mode] : std::vector<std::pair<std::string, int>>{{config_.data_root, 0700},
                                                                          {config_.local_models_dir(), 0700},
                                                                          {config_.bin_dir(), 0700},
                                                                          {config_.download_release_dir(), 0755},
                                                                          {config_.download_program(), 0755},
                                                                          {config_.server_package_dir(), 0755},
                                                                          {config_.llm_server_program(), 0755},
                                                                          {config_.embedding_server_program(), 0755},
                                                                          {config_.embeddings_dir(), 0700}})
    EXPECT_EQ(mode_of(path), mode) << path;
  EXPECT_TRUE(fs::is_regular_file(config_.embedding_model()));
  // The package flag was set: the embedding server was started with the linked model.
  auto starts = fake_records(fs::path(config_.data_root) / "fake-server-starts.log");
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0][0], "embedding-server");
  EXPECT_EQ(service_->stdout_text().find("is_embedding_package_downloaded is false!"), std::string::npos);
  ASSERT_EQ(downloads().size(), 3u);
  EXPECT_EQ(get("/checkEnv"), json({{"Code", 200}, {"Message", "Env ready!"}}));

  json listing = get("/getLatestLLMs");
  // Fourteen entries after installation and 13 when the release fetch failed; the last entry after
  // installation has the publisher "Local LLM".
  ASSERT_EQ(listing["SupportedLLMs"].size(), 14u);
  EXPECT_EQ(listing["SupportedLLMs"].back()["Publisher"], "Local LLM");
  EXPECT_EQ(listing["Id"], json::parse(service_->post("/ping", "")->body)["DeviceId"]);

  // The restart reuses what the first run installed: one fetch and three downloads in total.
  service_.reset();
  velq::test::kill_programs_under(config_.data_root);
  start();
  ASSERT_TRUE(wait_until([&] { return embedding_server_listens(); }, 30s)) << service_->stderr_text();
  EXPECT_EQ(fetches(), 1u);
  EXPECT_EQ(downloads().size(), 3u);
  EXPECT_EQ(get("/checkEnv")["Code"], 200);
}

TEST_F(RuntimeInstallE2E, AFailedReleaseFetchLeavesTheServiceWithoutTheRuntime) {
  // The host answers 404 for the release, so the installation stops at its first step.
  host_.server().reply(velq::test::ReleaseHost::kPath, {.status = 404});
  start();
  ASSERT_TRUE(service_->wait_for_stderr("download failed!", 20s)) << service_->stderr_text();
  EXPECT_EQ(get("/checkEnv"), json({{"Code", 201}, {"Message", "Env not ready!"}}));
  EXPECT_EQ(get("/getLatestLLMs")["SupportedLLMs"].size(), 13u);
  // No archive is left behind, no package download was started, and neither the embedding server
  // nor the vector tables exist.
  EXPECT_FALSE(fs::exists(config_.release_archive()));
  EXPECT_TRUE(downloads().empty());
  EXPECT_FALSE(embedding_server_listens());
  EXPECT_FALSE(tables_open());
}

}  // namespace
