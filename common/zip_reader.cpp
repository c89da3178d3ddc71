/*
 * Wraps a libzip archive opened on a descriptor from a regular file, and discards it on
 * destruction without writing anything back. open keeps ownership of the descriptor until libzip
 * has accepted it. The lookups turn libzip's negative or null results into 0, an empty name or
 * nullopt. read_blocks checks the declared size first, then inflates the entry 64 KiB at a time,
 * counting the bytes against the cap before each block reaches the sink.
 */
#include "common/zip_reader.h"

#include <zip.h>

#include <cerrno>
#include <cstring>

#include "platform/regular_file.h"

namespace velq {

std::unique_ptr<ZipReader> ZipReader::open(const std::string& path, std::string& error) {
  platform::RegularFile file = platform::open_regular_file(path);
  if (!file.ok()) {
    // file.error is an errno value, turned into its text here.
    error = std::strerror(file.error);
    return nullptr;
  }
  int code = 0;
  // zip_fdopen owns the descriptor only when it succeeds.
  zip_t* archive = zip_fdopen(file.fd.get(), 0, &code);
  if (archive == nullptr) {
    // Turns libzip's bare error code into its message; zip_error_fini frees what
    // zip_error_strerror allocated.
    zip_error_t ze;
    zip_error_init_with_code(&ze, code);
    error = zip_error_strerror(&ze);
    zip_error_fini(&ze);
    return nullptr;
  }
  // On failure the RegularFile still owns the descriptor and closes it. After success zip_discard
  // closes it, so ownership is released only here and the descriptor is closed once.
  file.fd.release();
  return std::unique_ptr<ZipReader>(new ZipReader(archive));
}

ZipReader::~ZipReader() { zip_discard(archive_); }

uint64_t ZipReader::entry_count() const {
  zip_int64_t n = zip_get_num_entries(archive_, 0);
  // A negative count signals an error and reads as an empty archive.
  return n < 0 ? 0 : static_cast<uint64_t>(n);
}

std::string ZipReader::entry_name(uint64_t index) const {
  const char* name = zip_get_name(archive_, index, 0);
  return name ? std::string(name) : std::string();
}

std::optional<uint64_t> ZipReader::find(const std::string& name) const {
  zip_int64_t index = zip_name_locate(archive_, name.c_str(), 0);
  if (index < 0) return std::nullopt;
  return static_cast<uint64_t>(index);
}

ZipReadStatus ZipReader::read_blocks(uint64_t index, uint64_t max_bytes,
                                     const std::function<bool(std::string_view)>& sink) const {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(archive_, index, 0, &st) != 0) return ZipReadStatus::kReadFailed;
  // The declared size counts only when libzip marks it valid: with max_bytes 100 and a declared
  // size of 200, nothing is inflated.
  if ((st.valid & ZIP_STAT_SIZE) && st.size > max_bytes) return ZipReadStatus::kTooLarge;
  std::unique_ptr<zip_file_t, decltype(&zip_fclose)> entry(zip_fopen_index(archive_, index, 0), zip_fclose);
  if (!entry) return ZipReadStatus::kReadFailed;
  char block[65536];
  uint64_t total = 0;
  for (;;) {
    zip_int64_t got = zip_fread(entry.get(), block, sizeof block);
    if (got == 0) return ZipReadStatus::kOk;
    if (got < 0) return ZipReadStatus::kReadFailed;
    // Comparing with the room left avoids overflowing total + got. With max_bytes 100000, total
    // 65536 and got 65536, 65536 > 34464 gives kTooLarge, and that block never reaches sink.
    if (static_cast<uint64_t>(got) > max_bytes - total) return ZipReadStatus::kTooLarge;
    total += static_cast<uint64_t>(got);
    if (!sink(std::string_view(block, static_cast<size_t>(got)))) return ZipReadStatus::kStopped;
  }
}

}  // namespace velq
