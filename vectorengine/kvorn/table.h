#pragma once
// One vector table: its schema, its rows and the files that keep them
// (format in table_format.h). The engine's handle is a Table; it is never
// freed.
//
// A table is open once CreateTableV2 or LoadFromLocalV2 succeeded; until
// then, and after a load that failed, additions and searches are refused.
// Searches take the lock shared and run side by side; additions, creation
// and loading take it exclusive.

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "vectorengine/kvorn/diagnostics.h"
#include "vectorengine/kvorn_api.h"

namespace kvorn {

struct OpenTable;

class Table {
 public:
  Table(std::string log_dir, std::string data_dir);
  ~Table();
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;

  const std::string& data_dir() const { return data_dir_; }

  // Each returns 0 or non-zero, as the entry point of the same name; a
  // refusal or failure leaves one line in the diagnostics.
  int create(const tig_gamma::TableInfo& info);
  int load();
  int add(const tig_gamma::Doc& doc);
  int search(const tig_gamma::Request& request, tig_gamma::Response& response);

  Diagnostics& diagnostics() { return diagnostics_; }

 private:
  int fail(const std::string& what);
  // REQUIRES: mutex_ held exclusive. Reads the schema file and the rows
  // file into a new open state and makes it current; on failure the table
  // is closed.
  int open_from_disk();

  // The shared lock alone would let a steady stream of searches starve an
  // addition (readers are preferred): every caller passes the turnstile
  // first, and a writer keeps holding it while it waits for the searches
  // already running. Lock order: turnstile_, then mutex_.
  class ExclusiveLock;
  class SharedLock;

  const std::string data_dir_;
  Diagnostics diagnostics_;
  std::mutex turnstile_;
  std::shared_mutex mutex_;         // guards open_
  std::unique_ptr<OpenTable> open_; // null while the table is not open
};

}  // namespace kvorn
