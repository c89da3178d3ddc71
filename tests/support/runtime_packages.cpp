/*
 * Builds the test runtime packages as zip archives with their SHA-256 sums, and serves the release
 * archive over HTTPS from loopback.
 */
#include "support/runtime_packages.h"

#include "common/file_util.h"
#include "support/zip_writer.h"

namespace velq::test {

// Standard Base64 with '=' padding: each 3 bytes become 4 characters, and a tail of 1 or 2 bytes
// becomes 2 or 3 characters plus padding, so "M" gives "TQ==" and "Ma" gives "TWE=".
std::string base64_encode(std::string_view bytes) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // (n + 2) / 3 * 4 is the exact output length, padding included.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t v = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
    for (int shift : {18, 12, 6, 0}) out += alphabet[(v >> shift) & 63];
  }
  if (size_t rest = bytes.size() - i) {
    uint32_t v = uint8_t(bytes[i]) << 16;
    if (rest == 2) v |= uint8_t(bytes[i + 1]) << 8;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += rest == 2 ? alphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string sha256_hex_of_file(const std::filesystem::path& path) { return getFileSHA256(path.string()); }

RuntimePackageSet build_runtime_packages(const std::filesystem::path& folder, const std::string& download_program,
                                         const std::string& model_server) {
  RuntimePackageSet set;
  set.folder = folder;
  set.release = folder / "download-release.zip";
  std::filesystem::create_directories(folder);
  // The empty .keep entry makes the archive hold the python/Lib folder; the download program is
  // stored as Base64 text, not as an executable.
  write_zip(set.release, {{"download-release/python/Lib/.keep", ""},
                          {"download-release/huggingface_download_base64", base64_encode(read_file(download_program))}});
  write_zip(folder / kTestServerPackageFile,
            {{"llm-server-deploy-package/velquarin-local-llm-base", base64_encode(read_file(model_server))}});
  write_zip(folder / "embeddings-package.zip", {{"embeddings/nomic-embed-text-v1.5.Q4_0.gguf", "a small model"}});
  write_zip(folder / "cuda12.zip", {{"libggml-cuda-kernels.so", "kernels"}, {"ggml-cuda.so", "marker"}});
  // Each sum is taken from the archive's bytes on disk, after all four are written.
  set.release_sha256 = sha256_hex_of_file(set.release);
  set.server_sha256 = sha256_hex_of_file(folder / kTestServerPackageFile);
  set.embeddings_sha256 = sha256_hex_of_file(folder / "embeddings-package.zip");
  set.gpu_sha256 = sha256_hex_of_file(folder / "cuda12.zip");
  return set;
}

// Members initialise in declaration order, dir_, ca_, cert_, server_, which this list relies on:
// the certificate needs the CA and the server needs the certificate, issued for localhost and
// 127.0.0.1.
ReleaseHost::ReleaseHost(const std::filesystem::path& release_archive)
    : cert_(ca_.issue_server_certificate({"localhost"}, {"127.0.0.1"})),
      server_(FakeTls{cert_.cert_pem, cert_.key_pem}) {
  write_file(dir_ / "ca.pem", ca_.cert_pem());
  FakeReply reply;
  reply.body = read_file(release_archive);
  // The whole archive is the one reply registered at kPath, with honour_range set.
  reply.honour_range = true;
  server_.reply(kPath, reply);
}

}  // namespace velq::test
