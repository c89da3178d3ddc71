#include "common/file_util.h"

#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(fs::path(path), std::ios::binary | std::ios::ate);
  if (!in) throw std::runtime_error("Failed to open file: " + path);
  std::streamoff size = in.tellg();
  if (size < 0) throw std::runtime_error("Failed to read file: " + path);
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  in.seekg(0);
  if (size > 0 && !in.read(reinterpret_cast<char*>(bytes.data()), size))
    throw std::runtime_error("Failed to read file: " + path);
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
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (it->is_directory(type_ec)) continue;
    std::string name = it->path().filename().string();
    if (name.size() < suffix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
    if (name.find(suffix) == name.size() - suffix.size()) out.push_back(std::move(name));
  }
}

void get_files_of_dir(const std::string& folder, std::vector<std::string>& out) {
  getFilesOfDir(folder, out, "", ".pdf");
}

namespace {

struct DigestResult {
  std::string hex;
  const char* error = nullptr;
};

DigestResult sha256_of_file(const std::string& path) {
  std::ifstream in(fs::path(path), std::ios::binary);
  if (!in) return {{}, "Error: Could not open file"};
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return {{}, "Error: Init failed"};
  std::vector<char> block(65536);
  while (in) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    std::streamsize got = in.gcount();
    if (got > 0 && EVP_DigestUpdate(ctx.get(), block.data(), static_cast<size_t>(got)) != 1)
      return {{}, "Error: Update failed"};
  }
  // A read error other than reaching the end means the digest is not of the
  // whole file.
  if (in.bad()) return {{}, "Error: Update failed"};
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &len) != 1) return {{}, "Error: Finalize failed"};
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(len * 2);
  for (unsigned int i = 0; i < len; ++i) {
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 0xF]);
  }
  return {std::move(hex), nullptr};
}

}  // namespace

std::string getFileSHA256(const std::string& path) {
  DigestResult r = sha256_of_file(path);
  return r.error ? std::string(r.error) : std::move(r.hex);
}

std::optional<std::string> tryFileSHA256(const std::string& path) {
  DigestResult r = sha256_of_file(path);
  if (r.error) return std::nullopt;
  return std::move(r.hex);
}
