// The runtime installation's stages against an HTTPS release host on
// loopback and the fake download program, which hands out the packages the
// test built.

#include "ai/runtime_install.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <set>

#include "ai/local_runtime_fixture.h"
#include "support/runtime_packages.h"
#include "support/zip_writer.h"

namespace {

namespace fs = std::filesystem;
using velq::test::fake_records;
using velq::test::read_file;
using velq::test::write_file;
using velq::test::ZipEntry;

// The 07777 mask keeps the permission bits plus setuid, setgid and sticky. A failed stat gives -1,
// so a missing path fails any mode check.
int mode_of(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 07777);
}

// Every path below root, relative, for "nothing written outside" checks.
std::set<std::string> tree(const fs::path& root) {
  // With the error_code form a missing root gives an empty iterator and so an empty set, instead
  // of throwing.
  std::set<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); ++it)
    out.insert(fs::relative(it->path(), root).string());
  return out;
}

// The packages are built once per test program (Base64 and deflate of the
// fake programs take about a second); each installation gets its own copy,
// which a test may change.
velq::test::RuntimePackageSet packages_copied_to(const fs::path& folder) {
  // The static locals build the package set on the first call only and keep it for the whole
  // program. Each caller then gets its own copy, with the release path moved into the new folder
  // under the same file name.
  static velq::test::TempDir built_in;
  static const velq::test::RuntimePackageSet built =
      velq::test::build_runtime_packages(built_in / "packages", VELQ_FAKE_DOWNLOAD, VELQ_FAKE_MODEL_SERVER);
  fs::copy(built.folder, folder, fs::copy_options::recursive);
  velq::test::RuntimePackageSet copy = built;
  copy.folder = folder;
  copy.release = folder / built.release.filename();
  return copy;
}

// A data root with its model folders, the packages, their pins and the
// release host; several per test where a table needs fresh ones.
struct Installation {
  // Members are set up in declaration order, so scratch_ exists before set_ copies into it, and
  // set_ is filled before host_ serves set_.release.
  Installation()
      : set_(packages_copied_to(scratch_ / "packages")),
        host_(set_.release) {
    velq::ai::fill_built_in_local_models();
    config_.data_root = (scratch_ / "root").string();
    config_.public_folder = (scratch_ / "public").string();
    // What the job's first steps leave: the model folders.
    fs::create_directories(config_.bin_dir());
    // All four pins start as the built packages' own checksums, so every stage passes until a test
    // changes one.
    packages_.release_base_url = host_.base_url();
    packages_.release.sha256 = set_.release_sha256;
    packages_.server_package.sha256 = set_.server_sha256;
    packages_.embeddings_package.sha256 = set_.embeddings_sha256;
    packages_.gpu_add_on.sha256 = set_.gpu_sha256;
    packages_.server_package_file = velq::test::kTestServerPackageFile;
    packages_.download_timeout = std::chrono::seconds(5);
    velq::HttpClientConfig client_config;
    // Only a client given the host's CA file can reach the loopback HTTPS host. The "unknown
    // authority" case swaps in a default client to show the opposite.
    client_config.ca_file = host_.ca_file();
    client_ = std::make_unique<velq::HttpClient>(client_config);
  }
  // The fake download program hands out this installation's packages.
  bool install(const std::string& network = "global") {
    ::setenv(velq::test::kFakePackagesVariable, set_.folder.c_str(), 1);
    // The callback only counts GPU add-on jobs the installation queues. The add-on itself runs
    // only through gpu_add_on_job.
    return velq::ai::install_runtime_packages(config_, packages_, *client_, network, [this] { ++gpu_jobs_queued_; });
  }
  void gpu_add_on_job(const std::string& network = "global") {
    ::setenv(velq::test::kFakePackagesVariable, set_.folder.c_str(), 1);
    velq::ai::download_and_unzip_cuda(config_, packages_, network);
  }
  // Standard error of fn, then its standard output.
  std::string errors_of(const std::function<void()>& fn) {
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    fn();
    std::string out = ::testing::internal::GetCapturedStdout();
    // Standard error comes first, then standard output, so a single find searches both streams.
    return ::testing::internal::GetCapturedStderr() + out;
  }
  std::vector<std::vector<std::string>> downloads() const {
    return fake_records(fs::path(config_.data_root) / "fake-download.log");
  }
  // Only requests for the release path are counted, which is why a redirect target is not counted.
  size_t fetches() { return host_.server().request_count(velq::test::ReleaseHost::kPath); }
  // A release archive of the test's own making, pinned.
  void left_release_archive(const std::vector<ZipEntry>& entries) {
    // The archive is written where an earlier start would leave it and then pinned to its own
    // checksum. The pin check passes, and only the archive's contents are under test.
    velq::test::write_zip(config_.release_archive(), entries);
    packages_.release.sha256 = velq::test::sha256_hex_of_file(config_.release_archive());
  }

  velq::test::TempDir scratch_;
  velq::test::RuntimePackageSet set_;
  velq::test::ReleaseHost host_;
  velq::ai::LocalRuntimeConfig config_;
  velq::ai::RuntimePackages packages_;
  std::unique_ptr<velq::HttpClient> client_;
  int gpu_jobs_queued_ = 0;
};

// Mixing Installation into the fixture lets test bodies use its members directly, while table
// tests build extra Installations of their own.
class RuntimeInstallTest : public ::testing::Test, public Installation {};

TEST_F(RuntimeInstallTest, FirstInstallLeavesEveryFileWithItsModeAndASecondDownloadsNothing) {
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(install());
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("unzip download_release_package....after unzip download_release_package...."),
            std::string::npos)
      << out;

  // The release host is asked once. The server and embedding packages come through the fake
  // download program instead.
  EXPECT_EQ(fetches(), 1u);
  EXPECT_EQ(read_file(config_.download_program()), read_file(VELQ_FAKE_DOWNLOAD));
  EXPECT_EQ(read_file(config_.llm_server_program()), read_file(VELQ_FAKE_MODEL_SERVER));
  EXPECT_EQ(read_file(config_.embedding_server_program()), read_file(VELQ_FAKE_MODEL_SERVER));
  EXPECT_EQ(read_file(config_.embedding_model()), "a small model");
  EXPECT_TRUE(fs::is_directory(config_.python_lib()));
  for (const auto& [path, mode] : std::vector<std::pair<std::string, int>>{
           {config_.download_release_dir(), 0755},
           {config_.download_program(), 0755},
           {config_.server_package_dir(), 0755},
           {config_.llm_server_program(), 0755},
           {config_.embedding_server_program(), 0755},
           {config_.embeddings_dir(), 0700}}) {
    // The embeddings folder is expected at 0700, unlike the others at 0755.
    EXPECT_EQ(mode_of(path), mode) << path;
  }
  // The archives stay; no staging folder or temporary file is left.
  for (const auto& archive : {config_.release_archive(), config_.server_package_archive(),
                              config_.embeddings_package_archive()})
    EXPECT_TRUE(fs::is_regular_file(archive)) << archive;
  for (const auto& name : tree(config_.data_root))
    EXPECT_TRUE(name.find(".staging") == std::string::npos && name.find(".partial") == std::string::npos) << name;
  // Installing the server package queues the GPU add-on job exactly once.
  EXPECT_EQ(gpu_jobs_queued_, 1);

  // The server package never names the mirror; the package file is the setting's.
  auto runs = downloads();
  // Two runs: the server package, then the embedding package.
  ASSERT_EQ(runs.size(), 2u);
  // The program is followed by the Python home, its Lib folder, the repository, the server package
  // file, the word "llm-server" and the HF_ENDPOINT field the fake records.
  EXPECT_EQ(runs[0], (std::vector<std::string>{"huggingface_download", config_.python_home(), config_.python_lib(),
                                               "brindlemarsh/gemma-3-12b-it-gguf", velq::test::kTestServerPackageFile,
                                               "llm-server", "HF_ENDPOINT=(unset)"}));
  EXPECT_EQ(runs[1][4], "embeddings-package.zip");
  EXPECT_EQ(runs[1][5], "embedding-server");

  // The GPU add-on job: its files in the server folder, its marker among them.
  gpu_add_on_job();
  EXPECT_EQ(read_file(config_.gpu_add_on_marker()), "marker");
  EXPECT_EQ(read_file(config_.server_package_dir() + "/libggml-cuda-kernels.so"), "kernels");
  // The add-on's staging folder must be gone after the job.
  EXPECT_FALSE(fs::exists(config_.bin_dir() + "/cuda12.staging"));
  ASSERT_EQ(downloads().size(), 3u);
  EXPECT_EQ(downloads()[2][4], "cuda12.zip");

  // A second installation must change nothing: no fetch, no new run, no new GPU job and an
  // identical tree.
  const auto before = tree(config_.data_root);
  ASSERT_TRUE(install());
  EXPECT_EQ(fetches(), 1u);
  EXPECT_EQ(downloads().size(), 3u);
  EXPECT_EQ(gpu_jobs_queued_, 1);
  EXPECT_EQ(tree(config_.data_root), before);
}

// With "china", the embedding package and the GPU add-on get HF-MIRROR as the seventh argument.
// The server package's run stays at seven fields with no mirror word.
TEST_F(RuntimeInstallTest, TheMirrorWordGoesToEveryPackageButTheServerPackage) {
  ASSERT_TRUE(install("china"));
  gpu_add_on_job("china");
  auto runs = downloads();
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].size(), 7u) << "server package: no HF-MIRROR";
  EXPECT_EQ(runs[1][6], "HF-MIRROR");
  EXPECT_EQ(runs[2][6], "HF-MIRROR");
}

// A failed release fetch ends the installation with its line and leaves no
// archive; nothing after it runs.
TEST_F(RuntimeInstallTest, ReleaseFetchFailures) {
  // fetched says whether the host saw a request. Settings errors end the stage before any request,
  // while a 404 or a wrong pin show up only after the fetch.
  struct Case {
    const char* name;
    std::function<void(Installation&)> arrange;
    const char* line;
    bool fetched;
  } cases[] = {
      {"host answers 404",
       [](Installation& t) { t.host_.server().reply(velq::test::ReleaseHost::kPath, {.status = 404}); },
       "download failed!", true},
      {"no base address", [](Installation& t) { t.packages_.release_base_url = ""; },
       "QUILLMERE_RELEASE_BASE_URL is not set", false},
      {"plain http address",
       [](Installation& t) { t.packages_.release_base_url = "http://127.0.0.1:9/releases"; },
       "QUILLMERE_RELEASE_BASE_URL is not an https:// address", false},
      {"no pin", [](Installation& t) { t.packages_.release.sha256 = ""; }, "QUILLMERE_RELEASE_SHA256", false},
      {"pin in capitals",
       [](Installation& t) {
         // Upper-casing the pin must fail before any fetch, so only lowercase hex passes.
         for (char& c : t.packages_.release.sha256) c = static_cast<char>(std::toupper(c));
       },
       "QUILLMERE_RELEASE_SHA256", false},
      {"wrong pin", [](Installation& t) { t.packages_.release.sha256 = std::string(64, 'a'); },
       "does not match QUILLMERE_RELEASE_SHA256", true},
      {"certificate of an unknown authority",
       [](Installation& t) { t.client_ = std::make_unique<velq::HttpClient>(); }, "download failed!", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh Installation because its arrange step changes the shared state.
    Installation t;
    c.arrange(t);
    bool ok = true;
    std::string err = t.errors_of([&] { ok = t.install(); });
    EXPECT_FALSE(ok);
    EXPECT_NE(err.find(c.line), std::string::npos) << err;
    EXPECT_EQ(t.fetches(), c.fetched ? 1u : 0u);
    // Nothing but the model folders themselves.
    EXPECT_EQ(tree(t.config_.local_models_dir()), std::set<std::string>{"bin"});
    EXPECT_TRUE(t.downloads().empty());
  }
}

TEST_F(RuntimeInstallTest, ABodyCutShortLeavesNoArchiveAndTheNextStartFetches) {
  const std::string body = read_file(set_.release);
  // The body is cut off halfway through the transfer.
  host_.server().reply(velq::test::ReleaseHost::kPath, {.body = body, .cut_after = body.size() / 2});
  std::string err = errors_of([&] { EXPECT_FALSE(install()); });
  EXPECT_NE(err.find("download failed!"), std::string::npos) << err;
  // Neither a partial archive nor an unpacked folder may be left after a cut-off transfer.
  EXPECT_FALSE(fs::exists(config_.release_archive()));
  EXPECT_FALSE(fs::exists(config_.download_release_dir()));

  // The second reply sends the whole body and honours range requests. The next installation must
  // fetch again, two fetches in total, and end with an archive identical to the body.
  host_.server().reply(velq::test::ReleaseHost::kPath, {.body = body, .honour_range = true});
  ASSERT_TRUE(install());
  EXPECT_EQ(fetches(), 2u);
  EXPECT_EQ(read_file(config_.release_archive()), body);
  EXPECT_TRUE(fs::is_regular_file(config_.download_program()));
}

TEST_F(RuntimeInstallTest, AHostThatFallsSilentEndsTheFetchAtItsTimeout) {
  // One byte of the archive, then nothing.
  velq::test::FakeReply silent;
  silent.body = read_file(set_.release);
  // One byte is sent and then nothing, so the 1 s timeout has to cover a silent transfer and not
  // only the connection.
  silent.stall_after = 1;
  host_.server().reply(velq::test::ReleaseHost::kPath, silent);
  packages_.download_timeout = std::chrono::seconds(1);
  const auto start = std::chrono::steady_clock::now();
  std::string err = errors_of([&] { EXPECT_FALSE(install()); });
  const auto took = std::chrono::steady_clock::now() - start;
  // Finishing in under 1.5 s shows the fetch ended at its own timeout, not at some longer one.
  EXPECT_LT(took, std::chrono::milliseconds(1500));
  EXPECT_NE(err.find("download failed! (timed out"), std::string::npos) << err;
  EXPECT_EQ(fetches(), 1u);
  EXPECT_FALSE(fs::exists(config_.release_archive()));
  EXPECT_FALSE(fs::exists(config_.download_release_dir()));
}

TEST_F(RuntimeInstallTest, RedirectsAreFollowed) {
  // The release path answers with a 302 whose Location points to the real archive.
  host_.server().reply(velq::test::ReleaseHost::kPath,
                       {.status = 302, .headers = {{"Location", "/elsewhere/download-release.zip"}}});
  host_.server().reply("/elsewhere/download-release.zip", {.body = read_file(set_.release)});
  ASSERT_TRUE(install());
  EXPECT_TRUE(fs::is_regular_file(config_.download_program()));
}

TEST_F(RuntimeInstallTest, AReleaseArchiveLeftByAnEarlierStartIsCheckedAndUnpackedWithoutAFetch) {
  // An archive that matches its pin is unpacked without any fetch.
  fs::copy_file(set_.release, config_.release_archive());
  ASSERT_TRUE(install());
  EXPECT_EQ(fetches(), 0u);
  EXPECT_TRUE(fs::is_regular_file(config_.download_program()));

  // A left archive that its pin does not match is deleted; the stage ends.
  Installation t;
  // Content that does not match the pin is deleted, and the release stage ends. The next check
  // then reports the missing Python home, with still no fetch.
  write_file(t.config_.release_archive(), "not the pinned archive");
  std::string err = t.errors_of([&] { EXPECT_FALSE(t.install()); });
  EXPECT_NE(err.find("does not match QUILLMERE_RELEASE_SHA256"), std::string::npos) << err;
  EXPECT_NE(err.find("Python home not exist!"), std::string::npos) << err;
  EXPECT_FALSE(fs::exists(t.config_.release_archive()));
  EXPECT_EQ(t.fetches(), 0u);
}

// Archives whose entries would leave their folder, or that are links, end
// their stage: the archive is deleted, nothing is unpacked, nothing lands
// outside.
TEST_F(RuntimeInstallTest, HostileArchivesEndTheirStage) {
  // Each archive begins with a harmless Lib/.keep entry, so the tree check shows that nothing was
  // unpacked at all. 0120777 is a symbolic link's file type with full permissions.
  struct Case {
    const char* name;
    std::vector<ZipEntry> entries;
  } cases[] = {
      {"parent entry", {{"download-release/python/Lib/.keep", ""}, {"../escaped", "x"}}},
      {"parent inside", {{"download-release/python/Lib/.keep", ""}, {"download-release/../../escaped", "x"}}},
      {"absolute entry", {{"download-release/python/Lib/.keep", ""}, {"/tmp/escaped-velq-test", "x"}}},
      {"link entry",
       {{"download-release/python/Lib/.keep", ""}, {"download-release/python/link", "/etc/passwd", 0120777}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Installation t;
    t.left_release_archive(c.entries);
    std::string err = t.errors_of([&] { EXPECT_FALSE(t.install()); });
    EXPECT_NE(err.find("does not unpack completely"), std::string::npos) << err;
    EXPECT_EQ(tree(t.config_.local_models_dir()), std::set<std::string>{"bin"});
    EXPECT_FALSE(fs::exists(t.scratch_ / "escaped"));
    EXPECT_FALSE(fs::exists(fs::path(t.config_.data_root) / "escaped"));
    EXPECT_FALSE(fs::exists("/tmp/escaped-velq-test"));
  }

  // The same for the server package, after a good release package.
  velq::test::write_zip(set_.folder / velq::test::kTestServerPackageFile,
                        {{"llm-server-deploy-package/velquarin-local-llm-base", "AAAA"}, {"../escaped", "x"}});
  packages_.server_package.sha256 = velq::test::sha256_hex_of_file(set_.folder / velq::test::kTestServerPackageFile);
  std::string err = errors_of([&] { EXPECT_TRUE(install()); });
  EXPECT_NE(err.find("does not unpack completely"), std::string::npos) << err;
  EXPECT_FALSE(fs::exists(config_.server_package_dir()));
  EXPECT_FALSE(fs::exists(config_.server_package_archive()));
  EXPECT_FALSE(fs::exists(fs::path(config_.bin_dir()) / "escaped"));
  EXPECT_FALSE(fs::exists(fs::path(config_.local_models_dir()) / "escaped"));
  EXPECT_EQ(gpu_jobs_queued_, 0);
}

TEST_F(RuntimeInstallTest, PackagesWithoutOrAgainstTheirPinAreNeverUnpacked) {
  struct Case {
    const char* name;
    std::function<void(velq::ai::RuntimePackages&)> arrange;
    const char* line;
    bool archive_kept;
  } cases[] = {
      {"server package, no pin", [](auto& p) { p.server_package.sha256 = ""; },
       "QUILLMERE_SERVER_PACKAGE_SHA256 is not set", true},
      {"server package, wrong pin", [](auto& p) { p.server_package.sha256 = std::string(64, '0'); },
       "does not match QUILLMERE_SERVER_PACKAGE_SHA256", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Installation t;
    c.arrange(t.packages_);
    std::string err = t.errors_of([&] { EXPECT_TRUE(t.install()); });
    EXPECT_NE(err.find(c.line), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(t.config_.server_package_dir()));
    EXPECT_EQ(fs::exists(t.config_.server_package_archive()), c.archive_kept);
    EXPECT_EQ(t.gpu_jobs_queued_, 0);
    // The embedding package is its own stage and still comes.
    EXPECT_TRUE(fs::is_regular_file(t.config_.embedding_model()));
    // The embedding model still arrives while the embedding server program stays absent.
    EXPECT_FALSE(fs::exists(t.config_.embedding_server_program()));
  }

  // Embedding package and GPU add-on without pins.
  packages_.embeddings_package.sha256 = "";
  // A missing embeddings pin still lets installation succeed, but no embeddings folder is made.
  std::string err = errors_of([&] { EXPECT_TRUE(install()); });
  EXPECT_NE(err.find("QUILLMERE_EMBEDDINGS_PACKAGE_SHA256 is not set"), std::string::npos) << err;
  EXPECT_FALSE(fs::exists(config_.embeddings_dir()));
  // Sixty-four 'f's fail the GPU pin, so neither the marker nor the add-on archive may remain.
  packages_.gpu_add_on.sha256 = std::string(64, 'f');
  err = errors_of([&] { gpu_add_on_job(); });
  EXPECT_NE(err.find("does not match QUILLMERE_GPU_PACKAGE_SHA256"), std::string::npos) << err;
  EXPECT_FALSE(fs::exists(config_.gpu_add_on_marker()));
  EXPECT_FALSE(fs::exists(config_.gpu_add_on_archive()));
}

// Without its archive, the server folder counts as missing. It is cleared of the left-over file
// and rebuilt from a third run, and the GPU job is queued a second time.
TEST_F(RuntimeInstallTest, AServerFolderWithoutItsArchiveIsRebuilt) {
  ASSERT_TRUE(install());
  write_file(config_.server_package_dir() + "/left-over", "old");
  fs::remove(config_.server_package_archive());
  ASSERT_TRUE(install());
  EXPECT_FALSE(fs::exists(config_.server_package_dir() + "/left-over"));
  EXPECT_TRUE(fs::is_regular_file(config_.llm_server_program()));
  EXPECT_TRUE(fs::is_regular_file(config_.server_package_archive()));
  EXPECT_EQ(downloads().size(), 3u);
  EXPECT_EQ(gpu_jobs_queued_, 2);
}

// With its archive present, the folder only gets the embedding server program back, with mode 0755
// and no new run. The missing model server is not restored, and no new GPU job is queued.
TEST_F(RuntimeInstallTest, AServerFolderWithItsArchiveOnlyGetsAMissingEmbeddingServerBack) {
  ASSERT_TRUE(install());
  fs::remove(config_.embedding_server_program());
  fs::remove(config_.llm_server_program());
  ASSERT_TRUE(install());
  EXPECT_EQ(read_file(config_.embedding_server_program()), read_file(VELQ_FAKE_MODEL_SERVER));
  EXPECT_EQ(mode_of(config_.embedding_server_program()), 0755);
  EXPECT_FALSE(fs::exists(config_.llm_server_program()));
  EXPECT_EQ(downloads().size(), 2u);
  EXPECT_EQ(gpu_jobs_queued_, 1);
}

TEST_F(RuntimeInstallTest, AStagingFolderLeftByAKilledStartNeverCounts) {
  fs::copy_file(set_.release, config_.release_archive());
  // This is a half-written staging folder like one an interrupted start would leave.
  write_file(config_.bin_dir() + "/download-release.staging/download-release/half", "x");
  ASSERT_TRUE(install());
  // The stale staging folder is removed, and none of its files reach the final folder.
  EXPECT_FALSE(fs::exists(config_.bin_dir() + "/download-release.staging"));
  EXPECT_FALSE(fs::exists(config_.download_release_dir() + "/half"));
}

TEST_F(RuntimeInstallTest, MissingPrerequisitesEndTheInstallationInOrder) {
  // Each archive passes one more check than the last: no python folder, then python without Lib,
  // then Lib without a download program, then a program whose Base64 will not decode. Each case
  // must stop at its line with no downloads and no server folder, and the GPU job must stop at the
  // same line.
  struct Case {
    std::vector<ZipEntry> entries;
    const char* line;
  } cases[] = {
      {{{"download-release/other", ""}}, "Python home not exist!"},
      {{{"download-release/python/bin/.keep", ""}}, "Python path not exist!"},
      {{{"download-release/python/Lib/.keep", ""}}, "HF download program not exist!"},
      {{{"download-release/python/Lib/.keep", ""}, {"download-release/huggingface_download_base64", "not base64!"}},
       "HF download program not exist!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    Installation t;
    t.left_release_archive(c.entries);
    std::string err = t.errors_of([&] { EXPECT_FALSE(t.install()); });
    EXPECT_NE(err.find(c.line), std::string::npos) << err;
    EXPECT_TRUE(t.downloads().empty());
    EXPECT_FALSE(fs::exists(t.config_.server_package_dir()));
    // The GPU add-on job checks the same and stops there too.
    err = t.errors_of([&] { t.gpu_add_on_job(); });
    EXPECT_NE(err.find(c.line), std::string::npos) << err;
    EXPECT_TRUE(t.downloads().empty());
  }
}

}  // namespace
