/*
 * Turns whatever folder a user names, the data folder or its storage folder, into one data folder
 * and one storage folder, then scans the storage folder only when it exists.
 */
#include "ingest/library_folder.h"

#include <iostream>
#include <string_view>

#include "ingest/folder_scan.h"
#include "platform/file_system.h"

namespace velq {
namespace {

constexpr std::string_view kStorageSuffix = "/storage";

}  // namespace

std::string library_data_folder(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  if (!folder.ends_with(kStorageSuffix)) return folder;
  folder.resize(folder.size() - kStorageSuffix.size());
  return folder.empty() ? std::string("/") : folder;
}

std::string library_storage_folder(const std::string& folder) {
  std::string data = library_data_folder(folder);
  if (data.empty()) return data;
  // Cleared so that the root's storage folder is "/storage", not "//storage".
  if (data == "/") data.clear();
  return data + std::string(kStorageSuffix);
}

void scan_library_storage(const std::string& folder, MyDocsData& batch) {
  const std::string storage = library_storage_folder(folder);
  if (storage.empty()) return;
  if (!platform::path_exists(storage)) {
    std::cerr << "[Index] The library's storage folder \"" << storage << "\" does not exist: nothing to scan"
              << std::endl;
    return;
  }
  scanDirectory(storage, batch);
}

}  // namespace velq
