#pragma once
// The open vector tables of one data root (vdb_engines): opened at start-up
// from <vectors>/default/<table>/{log,data}, created on first use, never
// closed, removed or opened twice. Without a complete engine every
// operation behaves as if no table existed: nothing opens, nothing is
// created, every lookup finds nothing.
//
// Locking: tables_mutex_ guards the map and is held through each
// find-or-create and each opening step, so that one name never gets two
// handles. Searches and additions take it only for the lookup and call the
// engine without it.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "vectorengine/vector_engine.h"

namespace velq {

// The library's and the private library's tables.
inline constexpr const char* kMyDocsVecDB = "VelquarinGeneral";
inline constexpr const char* kMyDocsPrivateVecDB = "VelquarinPrivate";

// A table name becomes a folder name: [A-Za-z0-9_.-]{1,64}, not "." or "..".
bool is_valid_table_name(std::string_view name);

class VectorTables {
 public:
  // vectors_dir: <data root>/vectors. engine: nullopt when the library or
  // one of its entry points is missing.
  VectorTables(std::string vectors_dir, std::optional<VectorEngine> engine);
  VectorTables(const VectorTables&) = delete;
  VectorTables& operator=(const VectorTables&) = delete;

  // Opens every table folder under <vectors>/default, in name order (made
  // 0700 when missing: then there is nothing to open). A table whose load
  // fails is logged and stays registered. False when "default" cannot be
  // made or listed.
  bool init_vdb_engines();

  // Create a table in a new folder <vectors>/default/<name> (0700) without
  // registering it; null when "default" is missing, the folder exists, the
  // name is not valid or the engine refuses (a folder made here is then
  // removed). The my-docs kind is silent; the page kind logs each step.
  void* init_mydocs_vdb_engine(const std::string& name);
  void* init_single_vdb_engine(const std::string& name);

  // The registered handle, or null.
  void* find(const std::string& name) const;
  // The registered handle, else a new table of that kind, registered.
  void* find_or_create_mydocs(const std::string& name);
  void* find_or_create_page_table(const std::string& name);

  // Set exactly when the engine is complete.
  const std::optional<VectorEngine>& engine() const { return engine_; }
  const std::string& vectors_dir() const { return vectors_dir_; }
  std::string default_dir() const { return vectors_dir_ + "/default"; }

 private:
  enum class Kind { mydocs, page };
  void* create(const std::string& name, Kind kind);
  void* find_or_create(const std::string& name, Kind kind);

  const std::string vectors_dir_;
  const std::optional<VectorEngine> engine_;
  mutable std::mutex tables_mutex_;
  std::map<std::string, void*> tables_;  // guarded by tables_mutex_
};

}  // namespace velq
