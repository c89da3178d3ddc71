#pragma once
// The local runtime's packages as the tests build them: a release archive
// holding a Python folder and the fake download program in Base64, a server
// package holding the fake model server in Base64, an embedding package with
// a small model file and a GPU add-on with its marker, each with its SHA-256.
// The fake download program copies the last three from the folder named by
// kFakePackagesVariable; the release archive is served by ReleaseHost.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "support/fake_http_server.h"
#include "support/test_certs.h"
#include "support/temp_dir.h"

namespace velq::test {

inline constexpr const char* kFakePackagesVariable = "VELQ_FAKE_PACKAGES";
inline constexpr const char* kTestServerPackageFile = "llm-server-deploy-package-test-linux.zip";

std::string base64_encode(std::string_view bytes);
std::string sha256_hex_of_file(const std::filesystem::path& path);

struct RuntimePackageSet {
  std::filesystem::path folder;   // the three packages under their file names in the package repository
  std::filesystem::path release;  // download-release.zip, beside them
  std::string release_sha256, server_sha256, embeddings_sha256, gpu_sha256;
};

// Builds the four archives in folder from the built fake programs.
RuntimePackageSet build_runtime_packages(const std::filesystem::path& folder, const std::string& download_program,
                                         const std::string& model_server);

// An HTTPS file host on loopback with a certificate of the test's own CA
// (ca_file() is what QUILLMERE_CA_FILE names), serving the release archive
// at <base_url()>/download-release.zip.
class ReleaseHost {
 public:
  explicit ReleaseHost(const std::filesystem::path& release_archive);
  std::string base_url() const { return server_.url("/releases"); }
  std::string ca_file() const { return (dir_ / "ca.pem").string(); }
  FakeHttpServer& server() { return server_; }
  static constexpr const char* kPath = "/releases/download-release.zip";

 private:
  TempDir dir_;
  TestCertificateAuthority ca_;
  PemKeyPair cert_;
  FakeHttpServer server_;
};

}  // namespace velq::test
