#pragma once
// The input format of the segment-loader fuzz target: the four files of one
// segment folder in one byte string. Each of the first three files is a
// uint32 little-endian length and its bytes; the last file is whatever
// remains. A length that runs past the end takes what is there, and the
// files after it are empty.

#include <algorithm>
#include <chrono>
#include <random>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "textindex/index_format.h"

namespace velq::fuzz {

// A name part that another process running at the same time will not pick.
inline std::string uniqueSuffix() {
  std::random_device random;
  return std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + "-" +
         std::to_string(random());
}

inline constexpr const char* kSegmentFiles[4] = {
    velq::index_format::kMetadataFile, velq::index_format::kForwardIndexFile,
    velq::index_format::kDocMetaFile, velq::index_format::kInvertedIndexFile};

inline std::string readWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A segment folder as one bundle.
inline std::string bundleSegmentFolder(const std::filesystem::path& dir) {
  std::string bundle;
  for (int i = 0; i < 4; ++i) {
    const std::string bytes = readWholeFile(dir / kSegmentFiles[i]);
    if (i < 3) {
      const auto n = static_cast<uint32_t>(bytes.size());
      for (int b = 0; b < 4; ++b) bundle.push_back(static_cast<char>((n >> (8 * b)) & 0xFF));
    }
    bundle += bytes;
  }
  return bundle;
}

// Writes the four files of a bundle into dir (which must exist).
inline void unbundleToFolder(std::string_view bundle, const std::filesystem::path& dir) {
  for (int i = 0; i < 4; ++i) {
    std::string_view bytes = bundle;
    if (i < 3) {
      uint32_t n = 0;
      for (int b = 0; b < 4 && b < static_cast<int>(bundle.size()); ++b)
        n |= static_cast<uint32_t>(static_cast<uint8_t>(bundle[b])) << (8 * b);
      bundle.remove_prefix(std::min<size_t>(4, bundle.size()));
      bytes = bundle.substr(0, std::min<size_t>(n, bundle.size()));
      bundle.remove_prefix(bytes.size());
    }
    std::ofstream out(dir / kSegmentFiles[i], std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
}

}  // namespace velq::fuzz
