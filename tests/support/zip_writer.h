#pragma once
// Writes small ZIP archives for the tests (runtime packages, DOCX and PPTX
// files), entries in the order given.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace velq::test {

struct ZipEntry {
  std::string name;
  std::string data;
  uint32_t unix_mode = 0;  // with type bits; 0: no Unix attributes
  bool directory = false;
};

// Throws std::runtime_error when the archive cannot be written.
void write_zip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries);

// Rewrites the uncompressed size that the archive's central directory
// records for the named entry (the data stays as it is), as a damaged or
// hostile archive would declare it. Throws when the entry is not found.
void set_declared_size(const std::filesystem::path& path, const std::string& entry, uint32_t size);

}  // namespace velq::test
