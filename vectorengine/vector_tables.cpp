/*
 * Maps table names to engine handles, each table in its own folder <vectors>/default/<name> whose
 * log and data subfolders go to the engine's init. init_vdb_engines opens folders already present,
 * create makes a folder and table and removes the folder on refusal, and find_or_create joins
 * lookup, creation and registration under tables_mutex_.
 */
#include "vectorengine/vector_tables.h"

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/file_system.h"
#include "platform/new_folder.h"
#include "vectorengine/table_schemas.h"

namespace velq {
namespace {

constexpr mode_t kFolderMode = 0700;
constexpr size_t kMaxTableName = 64;

// The newline is joined to the line before the single insertion, and each line is flushed at once.
void err_line(const std::string& line) { std::cerr << (line + "\n") << std::flush; }
void out_line(const std::string& line) { std::cout << (line + "\n") << std::flush; }

bool is_directory(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_directory(path, ec);
}

// The table folders of dir in name order; a link to a folder is not one.
std::optional<std::vector<std::string>> table_folders(const std::string& dir) {
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) return std::nullopt;
  std::vector<std::string> names;
  for (const auto& entry : it) {
    std::error_code status_ec;
    // symlink_status does not follow links, so a link to a folder has type symlink and is skipped;
    // an entry whose status cannot be read is skipped as well.
    if (entry.symlink_status(status_ec).type() == std::filesystem::file_type::directory)
      names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

bool is_valid_table_name(std::string_view name) {
  // "." and ".." pass the character check, so they are refused here; as folder names they would
  // mean "default" itself or its parent.
  if (name.empty() || name.size() > kMaxTableName || name == "." || name == "..") return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
           c == '-';
  });
}

VectorTables::VectorTables(std::string vectors_dir, std::optional<VectorEngine> engine)
    : vectors_dir_(std::move(vectors_dir)), engine_(engine && engine->complete() ? engine : std::nullopt) {}

bool VectorTables::init_vdb_engines() {
  if (!is_directory(vectors_dir_) && platform::create_directories(vectors_dir_, kFolderMode) != 0)
    err_line("create dir " + vectors_dir_ + " error!");
  const std::string dir = default_dir();
  if (!is_directory(dir)) {
    // A freshly made "default" folder is empty, so there is nothing to open and the call reports
    // success.
    if (platform::make_new_folder(dir, kFolderMode) == 0) return true;
    err_line("create dir " + dir + " error!");
    return false;
  }
  auto names = table_folders(dir);
  if (!names) return false;
  // Without an engine the listing must still succeed, but no table is opened.
  if (!engine_) return true;
  for (const auto& name : *names) {
    // The lock is taken per name, so lookups from other threads can run between two tables.
    std::lock_guard lock(tables_mutex_);
    if (tables_.count(name)) continue;
    std::string table_dir = dir + "/" + name;
    void* handle = engine_->init((table_dir + "/log").c_str(), (table_dir + "/data").c_str());
    if (!handle) continue;
    // The handle is registered before loading, so a table whose load fails stays findable.
    tables_[name] = handle;
    if (engine_->load(handle) != 0) out_line("Load vdb table " + name + " failed!");
  }
  return true;
}

void* VectorTables::create(const std::string& name, Kind kind) {
  const bool page = kind == Kind::page;
  if (!engine_ || !is_valid_table_name(name)) return nullptr;
  const std::string dir = default_dir();
  if (!is_directory(dir)) {
    if (page) out_line(dir + " not created!");
    return nullptr;
  }
  const std::string table_dir = dir + "/" + name;
  // A folder that already exists makes this fail, so an existing table is never created a second
  // time here.
  if (platform::make_new_folder(table_dir, kFolderMode) != 0) {
    err_line("create dir " + table_dir + " error!");
    return nullptr;
  }
  // Only a folder made by this call is removed again: a refused table
  // leaves no folder behind that would block the next attempt.
  auto discard = [&] {
    std::error_code ec;
    std::filesystem::remove_all(table_dir, ec);
  };
  void* handle = engine_->init((table_dir + "/log").c_str(), (table_dir + "/data").c_str());
  if (page) out_line(handle ? "vdb engine init successfully!" : "vdb engine init failed!");
  if (!handle) {
    discard();
    return nullptr;
  }
  tig_gamma::TableInfo info = page ? page_table_schema(name) : mydocs_table_schema(name);
  int rc = engine_->create_table(handle, &info);
  if (page) out_line(rc == 0 ? "CreateTableV2Func success!" : "CreateTableV2Func failed!");
  if (rc != 0) {
    discard();
    return nullptr;
  }
  return handle;
}

void* VectorTables::init_mydocs_vdb_engine(const std::string& name) { return create(name, Kind::mydocs); }
void* VectorTables::init_single_vdb_engine(const std::string& name) { return create(name, Kind::page); }

void* VectorTables::find(const std::string& name) const {
  std::lock_guard lock(tables_mutex_);
  auto it = tables_.find(name);
  return it == tables_.end() ? nullptr : it->second;
}

void* VectorTables::find_or_create(const std::string& name, Kind kind) {
  std::lock_guard lock(tables_mutex_);
  if (auto it = tables_.find(name); it != tables_.end()) return it->second;
  // create runs with tables_mutex_ held and never takes it itself, so two callers asking for the
  // same new name get one handle.
  void* handle = create(name, kind);
  if (handle) tables_[name] = handle;
  return handle;
}

void* VectorTables::find_or_create_mydocs(const std::string& name) { return find_or_create(name, Kind::mydocs); }
void* VectorTables::find_or_create_page_table(const std::string& name) { return find_or_create(name, Kind::page); }

}  // namespace velq
