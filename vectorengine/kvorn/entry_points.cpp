// The library's six exported names. No exception leaves them: each body runs
// inside a guard that turns any failure into the entry point's failure value.

#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"
#include "vectorengine/kvorn/diagnostics.h"
#include "vectorengine/kvorn/table.h"
#include "vectorengine/kvorn_api.h"

namespace {

// Handles by data folder: a folder opened twice gets the same handle, so
// that two handles never append to one rows file. Created on first use and
// never destroyed, like the handles themselves.
struct Registry {
  // Held for both the lookup and the creation in InitV2, so two concurrent first calls for one
  // folder create one Table.
  std::mutex mutex;  // guards tables
  std::map<std::string, kvorn::Table*> tables;
};

Registry& registry() {
  // Allocated once and never deleted, so no destructor runs for the registry or its tables at
  // exit.
  static Registry* r = new Registry;
  return *r;
}

std::string folder_key(const std::string& path) {
  // Normalises the path so that spellings of one folder map to one key: "/data/x/" and "/data/./x"
  // both become "/data/x". A root "/" is kept as it is.
  std::string key = std::filesystem::path(path).lexically_normal().string();
  while (key.size() > 1 && key.back() == '/') key.pop_back();
  return key;
}

kvorn::Table* table_of(void* handle) { return static_cast<kvorn::Table*>(handle); }

// Splits a colon-separated list and drops empty names. For example, "id::score:" gives "id" and
// "score", and "" gives none.
std::vector<std::string_view> split_names(std::string_view list) {
  std::vector<std::string_view> names;
  size_t start = 0;
  while (start <= list.size()) {
    // When no colon is left, find returns npos, which the min turns into the list's end. That
    // takes the last name and ends the loop with start past the size.
    const size_t colon = std::min(list.find(':', start), list.size());
    if (colon > start) names.push_back(list.substr(start, colon - start));
    start = colon + 1;
  }
  return names;
}

}  // namespace

extern "C" {

// Returns the registry's handle for the data folder, creating the Table only on the folder's first
// call. A later call keeps the first call's log folder. Both folders are created if missing.
void* InitV2(const char* log_dir, const char* data_dir) {
  try {
    if (log_dir == nullptr || data_dir == nullptr || *log_dir == '\0' || *data_dir == '\0') return nullptr;
    const std::string log = log_dir;
    const std::string data = data_dir;
    // If the log folder cannot be made, nothing can be logged, so the call fails without a line.
    if (velq::platform::create_directories(log, 0700) != 0) return nullptr;
    if (const int error = velq::platform::create_directories(data, 0700); error != 0) {
      kvorn::Diagnostics(log).line("cannot create the data folder " + data + ": " + std::strerror(error));
      return nullptr;
    }
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    // The map entry is created as null on first lookup and then filled through this reference
    // while the lock is held.
    kvorn::Table*& table = r.tables[folder_key(data)];
    if (table == nullptr) table = new kvorn::Table(log, data);
    return table;
  } catch (...) {
    return nullptr;
  }
}

int CreateTableV2(void* table, tig_gamma::TableInfo* info) {
  // A null handle has no Diagnostics to log to, so the failure value is returned silently.
  if (table == nullptr || info == nullptr) return 1;
  try {
    return table_of(table)->create(*info);
  } catch (const std::exception& e) {
    table_of(table)->diagnostics().line(std::string("CreateTableV2 failed: ") + e.what());
  } catch (...) {
  }
  return 1;
}

int AddDocV2(void* table, tig_gamma::Doc* doc) {
  if (table == nullptr || doc == nullptr) return 1;
  try {
    return table_of(table)->add(*doc);
  } catch (const std::exception& e) {
    table_of(table)->diagnostics().line(std::string("AddDocV2 failed: ") + e.what());
  } catch (...) {
  }
  return 1;
}

int DoSearchV2(void* table, tig_gamma::Request* request, tig_gamma::Response* response) {
  if (table == nullptr || request == nullptr || response == nullptr) return 1;
  try {
    return table_of(table)->search(*request, *response);
  } catch (const std::exception& e) {
    table_of(table)->diagnostics().line(std::string("DoSearchV2 failed: ") + e.what());
  } catch (...) {
  }
  return 1;
}

int LoadFromLocalV2(void* table) {
  if (table == nullptr) return 1;
  try {
    return table_of(table)->load();
  } catch (const std::exception& e) {
    table_of(table)->diagnostics().line(std::string("LoadFromLocalV2 failed: ") + e.what());
  } catch (...) {
  }
  return 1;
}

// Keeps only the requested fields in each result item, in the order they are requested. A name
// asked for twice appears twice, and a requested name the item lacks is skipped.
void PackResultsV2(tig_gamma::Response* response, const char* fields) {
  if (response == nullptr || fields == nullptr) return;
  try {
    const std::vector<std::string_view> wanted = split_names(fields);
    for (tig_gamma::SearchResult& result : response->results) {
      for (tig_gamma::ResultItem& item : result.result_items) {
        std::vector<std::string> names;
        std::vector<std::string> values;
        for (std::string_view name : wanted) {
          // Only the first pair with that name is taken, and a pair whose index lies past the
          // shorter of the two lists is never seen.
          for (size_t i = 0; i < item.names.size() && i < item.values.size(); ++i) {
            if (item.names[i] != name) continue;
            names.push_back(item.names[i]);
            values.push_back(item.values[i]);
            break;
          }
        }
        item.names = std::move(names);
        item.values = std::move(values);
      }
    }
  } catch (...) {
    // Out of memory while packing: the response keeps what it had.
  }
}

}  // extern "C"
