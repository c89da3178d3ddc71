/*
 * Writes ZIP archives with libzip and patches an already written archive in place. write_zip adds
 * the entries in order, with their data borrowed from the caller, and zip_close writes the file.
 * set_declared_size rereads the file, finds the entry's central directory header and overwrites
 * only its uncompressed size there.
 */
#include "support/zip_writer.h"

#include <zip.h>

#include <cstring>
#include <stdexcept>

#include "support/temp_dir.h"

namespace velq::test {

void write_zip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries) {
  std::filesystem::create_directories(path.parent_path());
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (za == nullptr) throw std::runtime_error("cannot create " + path.string());
  for (const ZipEntry& e : entries) {
    zip_int64_t idx;
    if (e.directory) {
      idx = zip_dir_add(za, e.name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      // The last argument 0 means libzip does not free the data; e.data stays alive until
      // zip_close, since entries outlives the call.
      zip_source_t* src = zip_source_buffer(za, e.data.data(), e.data.size(), 0);
      idx = zip_file_add(za, e.name.c_str(), src, ZIP_FL_ENC_UTF_8);
      // A source that was not added is not owned by the archive, so it is freed here.
      if (idx < 0) zip_source_free(src);
    }
    if (idx < 0) {
      zip_discard(za);
      throw std::runtime_error("cannot add " + e.name);
    }
    if (e.unix_mode)
      zip_file_set_external_attributes(za, static_cast<zip_uint64_t>(idx), 0, ZIP_OPSYS_UNIX, e.unix_mode << 16);
  }
  if (zip_close(za) != 0) {
    zip_discard(za);
    throw std::runtime_error("cannot write " + path.string());
  }
}

void set_declared_size(const std::filesystem::path& path, const std::string& entry, uint32_t size) {
  std::string bytes = read_file(path);
  // Central directory header: signature, then the uncompressed size at
  // offset 24, the name length at 28 and the name at 46.
  const std::string signature("PK\x01\x02", 4);
  for (size_t at = bytes.find(signature); at != std::string::npos; at = bytes.find(signature, at + 4)) {
    if (at + 46 > bytes.size()) break;
    // ZIP fields are little-endian.
    uint16_t nameLength = static_cast<uint8_t>(bytes[at + 28]) | static_cast<uint8_t>(bytes[at + 29]) << 8;
    // The length must match exactly, so an entry whose name merely begins with the wanted one is
    // skipped.
    if (bytes.compare(at + 46, nameLength, entry) != 0 || nameLength != entry.size()) continue;
    // Writes the size little-endian; only the first matching header changes, and the local header
    // keeps its size.
    for (int i = 0; i < 4; ++i) bytes[at + 24 + i] = static_cast<char>((size >> (8 * i)) & 0xff);
    write_file(path, bytes);
    return;
  }
  throw std::runtime_error("no entry " + entry + " in " + path.string());
}

}  // namespace velq::test
