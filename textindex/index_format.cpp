#include "textindex/index_format.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <system_error>

#include "platform/durable_io.h"
#include "platform/file_system.h"
#include "textindex/binary_io.h"

namespace velq::index_format {
namespace fs = std::filesystem;

namespace {

std::string join(const std::string& dir, std::string_view name) {
  std::string path = dir;
  path += '/';
  path += name;
  return path;
}

std::string folderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Lexical form of a path for containment checks: absolute, normalised, with
// no trailing separator.
fs::path lexicalAbsolute(const std::string& path) {
  std::error_code ec;
  fs::path p = fs::absolute(fs::path(path), ec);
  if (ec) p = fs::path(path);
  p = p.lexically_normal();
  if (!p.has_filename() && p.has_parent_path() && p != p.root_path()) p = p.parent_path();
  return p;
}

}  // namespace

std::string indexMetadataPath(const std::string& indexDir) { return join(indexDir, kMetadataFile); }
std::string termDictPath(const std::string& indexDir) { return join(indexDir, kTermDictFile); }
std::string segmentDir(const std::string& indexDir, int32_t segmentId) {
  return join(indexDir, std::to_string(segmentId));
}
std::string segmentMetadataPath(const std::string& dir) { return join(dir, kMetadataFile); }
std::string forwardIndexPath(const std::string& dir) { return join(dir, kForwardIndexFile); }
std::string docMetaPath(const std::string& dir) { return join(dir, kDocMetaFile); }
std::string invertedIndexPath(const std::string& dir) { return join(dir, kInvertedIndexFile); }
std::string tempPathFor(const std::string& path) { return path + kTempSuffix; }

std::string encodeIndexMetadata(const IndexMetadata& metadata) {
  std::ostringstream out(std::ios::binary);
  out.write(kMagic.data(), static_cast<std::streamsize>(kMagic.size()));
  BinaryIO::writeValue(out, metadata.nextPageId);
  BinaryIO::writeValue(out, static_cast<uint32_t>(metadata.segmentIds.size()));
  BinaryIO::writeValue(out, metadata.openSegmentId);
  for (uint32_t id : metadata.segmentIds) BinaryIO::writeValue(out, id);
  return std::move(out).str();
}

MetadataStatus decodeIndexMetadata(std::string_view bytes, IndexMetadata& out,
                                   std::string& readMagic) {
  readMagic.assign(bytes.substr(0, kMagicSize));
  readMagic.resize(kMagicSize, '\0');
  // Only a complete magic can say "another version"; a shorter file is a cut
  // write of ours or of anyone's, and nothing is deleted for it.
  if (bytes.size() < kMagicSize) return MetadataStatus::kDamaged;
  if (bytes.substr(0, kMagicSize) != kMagic) return MetadataStatus::kOtherVersion;

  std::istringstream in(std::string(bytes.substr(kMagicSize)), std::ios::binary);
  uint64_t left = bytes.size() - kMagicSize;
  IndexMetadata parsed;
  uint32_t count = 0;
  if (!BinaryIO::readValue(in, parsed.nextPageId, left) || !BinaryIO::readValue(in, count, left) ||
      !BinaryIO::readValue(in, parsed.openSegmentId, left))
    return MetadataStatus::kDamaged;
  // The file is rewritten whole, so its length must match its count exactly.
  if (parsed.nextPageId < 0 || left != uint64_t{count} * sizeof(uint32_t) ||
      parsed.openSegmentId > static_cast<uint32_t>(INT32_MAX))
    return MetadataStatus::kDamaged;
  parsed.segmentIds.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t id = 0;
    if (!BinaryIO::readValue(in, id, left)) return MetadataStatus::kDamaged;
    if (id != kUnwrittenSegmentId && id > static_cast<uint32_t>(INT32_MAX))
      return MetadataStatus::kDamaged;
    parsed.segmentIds.push_back(id);
  }
  out = std::move(parsed);
  return MetadataStatus::kOk;
}

MetadataStatus readIndexMetadata(const std::string& indexDir, IndexMetadata& out,
                                 std::string& readMagic) {
  std::ifstream in(indexMetadataPath(indexDir), std::ios::binary);
  if (!in) return MetadataStatus::kMissing;
  // A sane metadata file is small: 35 bytes + 4 per segment. Bound the read
  // so a damaged or foreign file cannot size a huge buffer.
  constexpr uint64_t kMaxMetadataBytes = 64ull << 20;
  const uint64_t size = BinaryIO::bytesRemaining(in);
  std::string bytes(static_cast<size_t>(std::min(size, kMaxMetadataBytes)), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<size_t>(std::max<std::streamsize>(in.gcount(), 0)));
  if (size > kMaxMetadataBytes) {
    readMagic.assign(bytes.substr(0, kMagicSize));
    readMagic.resize(kMagicSize, '\0');
    // Only a complete marker read back says "another version"; a file whose
    // bytes cannot be read (a folder, a read error) is damaged.
    if (bytes.size() < kMagicSize || bytes.compare(0, kMagicSize, kMagic) == 0)
      return MetadataStatus::kDamaged;
    return MetadataStatus::kOtherVersion;
  }
  return decodeIndexMetadata(bytes, out, readMagic);
}

std::string encodeSegmentMetadata(uint32_t pageCount) {
  std::ostringstream out(std::ios::binary);
  out.write(kMagic.data(), static_cast<std::streamsize>(kMagic.size()));
  BinaryIO::writeValue(out, pageCount);
  return std::move(out).str();
}

bool syncPath(const std::string& path) { return velq::platform::sync_path(path); }

bool truncateFile(const std::string& path, uint64_t size) {
  return velq::platform::truncate_path(path, size);
}

bool createDirectories(const std::string& dir) {
  // Index folders hold the user's documents: private to the user, like the
  // data root they live in.
  velq::platform::create_directories(dir, 0700);
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return true;
  std::cerr << "[Index] ERROR: cannot create folder " << dir << "\n";
  return false;
}

bool writeFileDurably(const std::string& path, std::string_view bytes) {
  const std::string temp = tempPathFor(path);
  bool ok = false;
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (out) {
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      out.flush();
      ok = static_cast<bool>(out);
    }
  }
  ok = ok && syncPath(temp);
  std::error_code ec;
  if (ok) {
    fs::rename(temp, path, ec);
    ok = !ec;
  }
  if (!ok) {
    fs::remove(temp, ec);
    std::cerr << "[Index] ERROR: cannot write " << path << "\n";
    return false;
  }
  // The rename is durable only once the folder is.
  if (!syncPath(folderOf(path))) {
    std::cerr << "[Index] ERROR: cannot sync the folder of " << path << "\n";
    return false;
  }
  return true;
}

bool removeTreeWithin(const std::string& root, const std::string& target) {
  const fs::path rootPath = lexicalAbsolute(root);
  const fs::path targetPath = lexicalAbsolute(target);
  const fs::path relative = targetPath.lexically_relative(rootPath);
  if (relative.empty()) return false;
  const std::string rel = relative.generic_string();
  if (rel == ".") return velq::platform::remove_tree_below(rootPath.string(), "");
  if (rel == ".." || rel.rfind("../", 0) == 0) return false;
  return velq::platform::remove_tree_below(rootPath.string(), rel);
}

}  // namespace velq::index_format
