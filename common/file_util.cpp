/*
 * Whole-file reads, file sizes, folder listings and SHA-256 digests built on the platform
 * descriptor helpers, std::filesystem and OpenSSL's EVP interface. ReadFile and sha256_of_file
 * both open through open_regular_file and work on that one descriptor. sha256_of_file streams the
 * file in 64 KiB blocks. getFileSHA256 turns its failure into error text, and tryFileSHA256 turns
 * it into nullopt.
 */
#include "common/file_util.h"

#include <openssl/evp.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "common/text_util.h"
#include "platform/fd_io.h"
#include "platform/regular_file.h"

namespace fs = std::filesystem;

std::vector<uint8_t> ReadFile(const std::string& path, uint64_t max_bytes) {
  // One open, regular files only: what is checked is what is read.
  velq::platform::RegularFile file = velq::platform::open_regular_file(path);
  if (!file.ok()) throw std::runtime_error("Failed to open file: " + path);
  std::vector<uint8_t> bytes;
  int error = velq::platform::read_to_end(file.fd.get(), max_bytes, bytes);
  // read_to_end reports the size cap as EFBIG, which is kept apart from any other read error.
  if (error == EFBIG) throw std::runtime_error("File too large: " + path);
  if (error != 0) throw std::runtime_error("Failed to read file: " + path);
  return bytes;
}

int64_t getFileSize(const char* path) {
  if (!path) return 0;
  std::error_code ec;
  auto size = fs::file_size(fs::path(path), ec);
  return ec ? 0 : static_cast<int64_t>(size);
}

void getFilesOfDir(const std::string& folder, std::vector<std::string>& out, const std::string& prefix,
                   const std::string& suffix) {
  std::error_code ec;
  fs::directory_iterator it(fs::path(folder), ec), end;
  // The loop stops at the first error: a folder that cannot be opened lists nothing, and names
  // found before a failed step stay in out.
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    // When the type cannot be read, is_directory returns false, so the entry is still checked as a
    // file.
    if (it->is_directory(type_ec)) continue;
    std::string name = it->path().filename().string();
    // This size test keeps name.size() - suffix.size() below from wrapping around.
    if (name.size() < suffix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
    // For the suffix ".pdf", "a.pdf.pdf" finds ".pdf" at 1 rather than 5, so it is skipped.
    if (name.find(suffix) == name.size() - suffix.size()) out.push_back(std::move(name));
  }
}

void get_files_of_dir(const std::string& folder, std::vector<std::string>& out) {
  getFilesOfDir(folder, out, "", ".pdf");
}

namespace {

// A null error means hex holds the digest.
struct DigestResult {
  std::string hex;
  const char* error = nullptr;
};

DigestResult sha256_of_file(const std::string& path) {
  velq::platform::RegularFile file = velq::platform::open_regular_file(path);
  if (!file.ok()) return {{}, "Error: Could not open file"};
  // The deleter frees the context on every return path.
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return {{}, "Error: Init failed"};
  std::vector<char> block(65536);
  for (;;) {
    long got = velq::platform::read_fd(file.fd.get(), block.data(), block.size());
    // A read error means the digest would not be of the whole file.
    if (got < 0) return {{}, "Error: Update failed"};
    if (got == 0) break;
    if (EVP_DigestUpdate(ctx.get(), block.data(), static_cast<size_t>(got)) != 1) return {{}, "Error: Update failed"};
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &len) != 1) return {{}, "Error: Finalize failed"};
  // For SHA-256, len is 32, which gives 64 hex characters.
  return {velq::hex_lower(digest, len), nullptr};
}

}  // namespace

std::string getFileSHA256(const std::string& path) {
  DigestResult r = sha256_of_file(path);
  // The error texts start with "Error:", which never occurs in a hex digest.
  return r.error ? std::string(r.error) : std::move(r.hex);
}

std::optional<std::string> tryBytesSHA256(const std::vector<uint8_t>& bytes) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), bytes.data(), bytes.size()) != 1 || EVP_DigestFinal_ex(ctx.get(), digest, &len) != 1)
    return std::nullopt;
  return velq::hex_lower(digest, len);
}

std::optional<std::string> tryFileSHA256(const std::string& path) {
  DigestResult r = sha256_of_file(path);
  if (r.error) return std::nullopt;
  return std::move(r.hex);
}
