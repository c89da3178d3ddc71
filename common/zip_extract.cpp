/*
 * Extracts a ZIP archive into a folder, entry by entry, and reports a failed entry without
 * stopping at it. safe_entry_path turns each stored name into a relative path or refuses it, and
 * entry_kind reads the entry's type and Unix mode from its external attributes. Link entries are
 * refused. Folders are opened below the destination without following links; files are written to
 * a partial name and then renamed into place. Folder modes are collected and applied once every
 * entry is done. unZip returns -1 when the archive does not open, -2 when the destination cannot
 * be opened or any entry failed, and 0 otherwise.
 */
#include "common/zip_extract.h"

#include <zip.h>

#include <iostream>
#include <memory>
#include <utility>
#include <vector>

#include "common/text_util.h"
#include "platform/fd_io.h"
#include "platform/file_system.h"
#include "platform/folder_walk.h"

namespace velq {
namespace {

// File type and permission layout of the Unix mode kept in the upper half of
// a ZIP entry's external attributes.
constexpr uint32_t kTypeMask = 0170000;
constexpr uint32_t kTypeSymlink = 0120000;
constexpr uint32_t kTypeDirectory = 0040000;
constexpr uint32_t kPermissionMask = 0777;
constexpr mode_t kDefaultFileMode = 0644;
constexpr mode_t kDefaultFolderMode = 0755;
constexpr std::string_view kPartialSuffix = ".unzip-partial";

using Archive = std::unique_ptr<zip_t, decltype(&zip_discard)>;
using EntryFile = std::unique_ptr<zip_file_t, decltype(&zip_fclose)>;

// What an entry should become on disk; without a recorded mode the caller uses the defaults.
struct EntryKind {
  bool is_link = false;
  bool is_directory = false;
  std::optional<mode_t> mode;  // from the archive, when it records Unix modes
};

EntryKind entry_kind(zip_t* za, zip_uint64_t index, std::string_view name) {
  EntryKind kind;
  kind.is_directory = !name.empty() && (name.back() == '/' || name.back() == '\\');
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  // Type and mode are trusted only when the archive says Unix made the entry; otherwise only a
  // trailing separator marks a folder.
  if (zip_file_get_external_attributes(za, index, 0, &opsys, &attributes) == 0 && opsys == ZIP_OPSYS_UNIX) {
    // Example: attributes 0x41ED0000 give mode 040755, a folder with permissions 0755. Zero
    // permission bits leave mode unset, so the default applies.
    uint32_t mode = attributes >> 16;
    kind.is_link = (mode & kTypeMask) == kTypeSymlink;
    kind.is_directory = kind.is_directory || (mode & kTypeMask) == kTypeDirectory;
    if (mode & kPermissionMask) kind.mode = static_cast<mode_t>(mode & kPermissionMask);
  }
  return kind;
}

// Writes the entry beside its name and renames it over the name: the target
// is never half a file, and an existing link at the target is replaced, not
// followed. Every folder on the way is opened without following links.
bool extract_file(zip_t* za, zip_uint64_t index, int destination, std::vector<std::string> parts, mode_t mode) {
  // parts is taken by value: its last element is the file name and the rest are the folders
  // leading to it.
  const std::string name = std::move(parts.back());
  parts.pop_back();
  platform::FdResult folder = platform::open_folder_below(destination, parts, /*create=*/true, kDefaultFolderMode);
  if (!folder.ok()) return false;
  EntryFile in(zip_fopen_index(za, index, 0), zip_fclose);
  if (!in) return false;
  const std::string partial = name + std::string(kPartialSuffix);
  platform::remove_file_in(folder.fd.get(), partial);  // left by an interrupted run
  // The partial file stays owner-only until its recorded mode is set after all bytes are written.
  platform::FdResult out = platform::create_file_in(folder.fd.get(), partial, 0600);
  if (!out.ok()) return false;
  bool ok = true;
  char buf[65536];
  for (;;) {
    zip_int64_t got = zip_fread(in.get(), buf, sizeof buf);
    // zip_fread returns 0 at the end of the data and a negative value on a read or checksum error.
    if (got <= 0) {
      ok = got == 0;
      break;
    }
    if (!platform::write_all_fd(out.fd.get(), buf, static_cast<unsigned long>(got))) {
      ok = false;
      break;
    }
  }
  ok = ok && platform::set_mode(out.fd.get(), mode) == 0;
  // The descriptor is closed before the rename, so the renamed file is complete.
  out.fd.reset();
  ok = ok && platform::rename_in(folder.fd.get(), partial, name) == 0;
  if (!ok) platform::remove_file_in(folder.fd.get(), partial);
  return ok;
}

std::vector<std::string> components(const std::string& relative) {
  // An empty path ("." or "./" normalise to it) yields no parts.
  return relative.empty() ? std::vector<std::string>{} : split(relative, '/');
}

}  // namespace
// Returns the entry name as '/'-joined parts, with empty and "." parts dropped; ".." anywhere, a
// leading separator or a drive letter refuses it. Example: "a\./b//c/" gives "a/b/c". The <= bound
// lets the last part after a separator be examined.
std::optional<std::string> safe_entry_path(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.front() == '\\') return std::nullopt;
  if (name.size() >= 2 && name[1] == ':') return std::nullopt;  // "C:..."
  std::string out;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    std::string_view part = name.substr(start, end - start);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") {
      if (!out.empty()) out += '/';
      out += part;
    }
    start = end + 1;
  }
  return out;
}

}  // namespace velq

int unZip(const std::string& destination_folder, const std::string& archive_path) {
  int error = 0;
  velq::Archive za(zip_open(archive_path.c_str(), ZIP_RDONLY, &error), zip_discard);
  if (!za) {
    std::cerr << "unZip: cannot open " << archive_path << " (libzip error " << error << ")" << std::endl;
    return -1;
  }
  // The result is not checked here; open_folder below reports a folder that could not be made.
  velq::platform::create_directories(destination_folder, velq::kDefaultFolderMode);
  velq::platform::FdResult destination = velq::platform::open_folder(destination_folder);
  if (!destination.ok()) {
    std::cerr << "unZip: cannot open the folder " << destination_folder << std::endl;
    return -2;
  }
  const int root = destination.fd.get();
  zip_int64_t count = zip_get_num_entries(za.get(), 0);
  int failures = 0;
  // Folder modes are applied last: a read-only folder must still receive
  // the files listed after it.
  std::vector<std::pair<std::vector<std::string>, mode_t>> folder_modes;
  for (zip_int64_t i = 0; i < count; ++i) {
    auto index = static_cast<zip_uint64_t>(i);
    // The name comes back as stored, with no change of encoding; a missing name becomes empty and
    // is refused.
    const char* raw_name = zip_get_name(za.get(), index, ZIP_FL_ENC_RAW);
    std::string name = raw_name ? raw_name : "";
    auto relative = velq::safe_entry_path(name);
    velq::EntryKind kind = velq::entry_kind(za.get(), index, name);
    if (!relative || kind.is_link) {
      std::cerr << "unZip: refused entry \"" << name << "\" of " << archive_path << std::endl;
      ++failures;
      continue;
    }
    std::vector<std::string> parts = velq::components(*relative);
    bool ok;
    if (kind.is_directory) {
      ok = velq::platform::open_folder_below(root, parts, /*create=*/true, velq::kDefaultFolderMode).ok();
      if (ok) folder_modes.emplace_back(std::move(parts), kind.mode.value_or(velq::kDefaultFolderMode));
    } else {
      // A file entry needs at least its name as a part.
      ok = !parts.empty() &&
           velq::extract_file(za.get(), index, root, std::move(parts), kind.mode.value_or(velq::kDefaultFileMode));
    }
    if (!ok) {
      std::cerr << "unZip: cannot extract \"" << name << "\" of " << archive_path << std::endl;
      ++failures;
    }
  }
  // Reverse archive order usually sets a child folder before its parent, so a parent turned
  // read-only cannot block the child's change.
  for (auto it = folder_modes.rbegin(); it != folder_modes.rend(); ++it) {
    velq::platform::FdResult folder = velq::platform::open_folder_below(root, it->first, /*create=*/false, 0);
    if (folder.ok()) velq::platform::set_mode(folder.fd.get(), it->second);
  }
  return failures ? -2 : 0;
}
