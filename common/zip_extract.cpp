#include "common/zip_extract.h"

#include <zip.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace velq {
namespace {

// File type and permission layout of the Unix mode kept in the upper half of
// a ZIP entry's external attributes.
constexpr uint32_t kTypeMask = 0170000;
constexpr uint32_t kTypeSymlink = 0120000;
constexpr uint32_t kTypeDirectory = 0040000;
constexpr uint32_t kPermissionMask = 0777;
constexpr fs::perms kDefaultFilePerms = static_cast<fs::perms>(0644);
constexpr fs::perms kDefaultFolderPerms = static_cast<fs::perms>(0755);

using Archive = std::unique_ptr<zip_t, decltype(&zip_discard)>;
using EntryFile = std::unique_ptr<zip_file_t, decltype(&zip_fclose)>;

struct EntryKind {
  bool is_link = false;
  bool is_directory = false;
  std::optional<fs::perms> perms;  // from the archive, when it records Unix modes
};

EntryKind entry_kind(zip_t* za, zip_uint64_t index, std::string_view name) {
  EntryKind kind;
  kind.is_directory = !name.empty() && (name.back() == '/' || name.back() == '\\');
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(za, index, 0, &opsys, &attributes) == 0 && opsys == ZIP_OPSYS_UNIX) {
    uint32_t mode = attributes >> 16;
    kind.is_link = (mode & kTypeMask) == kTypeSymlink;
    kind.is_directory = kind.is_directory || (mode & kTypeMask) == kTypeDirectory;
    if (mode & kPermissionMask) kind.perms = static_cast<fs::perms>(mode & kPermissionMask);
  }
  return kind;
}

bool extract_file(zip_t* za, zip_uint64_t index, const fs::path& target, fs::perms perms) {
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) return false;
  EntryFile in(zip_fopen_index(za, index, 0), zip_fclose);
  if (!in) return false;
  // Written beside the target and renamed over it: the target is never half
  // a file, and an existing link at the target is replaced, not followed.
  fs::path partial = target;
  partial += ".unzip-partial";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    char buf[65536];
    for (;;) {
      zip_int64_t got = zip_fread(in.get(), buf, sizeof buf);
      if (got < 0) {
        out.close();
        fs::remove(partial, ec);
        return false;
      }
      if (got == 0) break;
      out.write(buf, got);
    }
    out.close();
    if (!out) {
      fs::remove(partial, ec);
      return false;
    }
  }
  fs::permissions(partial, perms, ec);
  if (!ec) fs::rename(partial, target, ec);
  if (ec) fs::remove(partial, ec);
  return !ec;
}

}  // namespace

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
  zip_int64_t count = zip_get_num_entries(za.get(), 0);
  int failures = 0;
  // Folder modes are applied last: a read-only folder must still receive
  // the files listed after it.
  std::vector<std::pair<std::filesystem::path, std::filesystem::perms>> folder_modes;
  for (zip_int64_t i = 0; i < count; ++i) {
    auto index = static_cast<zip_uint64_t>(i);
    const char* raw_name = zip_get_name(za.get(), index, ZIP_FL_ENC_RAW);
    std::string name = raw_name ? raw_name : "";
    auto relative = velq::safe_entry_path(name);
    velq::EntryKind kind = velq::entry_kind(za.get(), index, name);
    if (!relative || kind.is_link) {
      std::cerr << "unZip: refused entry \"" << name << "\" of " << archive_path << std::endl;
      ++failures;
      continue;
    }
    std::filesystem::path target = std::filesystem::path(destination_folder) / *relative;
    bool ok;
    if (kind.is_directory) {
      std::error_code ec;
      std::filesystem::create_directories(target, ec);
      ok = !ec;
      if (ok) folder_modes.emplace_back(target, kind.perms.value_or(velq::kDefaultFolderPerms));
    } else {
      ok = !relative->empty() &&
           velq::extract_file(za.get(), index, target, kind.perms.value_or(velq::kDefaultFilePerms));
    }
    if (!ok) {
      std::cerr << "unZip: cannot extract \"" << name << "\" of " << archive_path << std::endl;
      ++failures;
    }
  }
  for (auto it = folder_modes.rbegin(); it != folder_modes.rend(); ++it) {
    std::error_code ec;
    std::filesystem::permissions(it->first, it->second, ec);
  }
  return failures ? -2 : 0;
}
