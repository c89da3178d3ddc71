#pragma once
// A SQLite connection shared by the threads of one subsystem, its prepared
// statements, and the scoped "lock + transaction" they write through.
//
// Threading: the connection is opened in SQLite's serialized mode, so no call
// can corrupt it, but SQLite still interleaves the statements of different
// threads inside one BEGIN ... COMMIT, and last_insert_rowid()/changes()
// belong to the connection, not to a thread. Therefore:
//   - writes go through SqliteTransaction, which holds the connection's mutex
//     from BEGIN IMMEDIATE to COMMIT or ROLLBACK;
//   - a group of reads that must see one state, or a read of
//     last_insert_rowid()/changes(), holds SqliteDb::lock();
//   - a statement is used by one thread at a time (keep it inside the lock's
//     scope or make it per call).
// The mutex is not recursive: code running under a transaction or lock must
// not take it again (it would deadlock).
//
// Durability: the service is only ever killed, so the database runs in WAL
// mode. With WAL a commit appends to the log and never rewrites the main file
// in place, so a kill -9 at any instant leaves the last committed state (the
// torn tail of the log is discarded on the next open). synchronous=FULL also
// syncs the log at every commit, so a transaction reported as committed
// survives a power loss as well, the same promise the index files make with
// fsync; NORMAL would survive kill -9 alike and only risk the last commits
// on power loss, for callers that batch many small writes.
//
// Errors are SqliteError: the failing operation (with the statement's SQL
// text, cut to a short prefix) and SQLite's message, never a bound value.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace velq {

enum class SqliteType { kInteger, kFloat, kText, kBlob, kNull };

class SqliteError : public std::runtime_error {
 public:
  // what(): "<operation>: <SQLite's message>".
  SqliteError(std::string operation, int code, std::string_view message);
  // SQLite's extended result code (SQLITE_CONSTRAINT_UNIQUE, SQLITE_BUSY...;
  // <sqlite3.h> names them).
  int code() const { return code_; }
  const std::string& operation() const { return operation_; }

 private:
  int code_;
  std::string operation_;
};

class SqliteStatement {
 public:
  SqliteStatement(SqliteStatement&& other) noexcept;
  SqliteStatement& operator=(SqliteStatement&& other) noexcept;
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;
  ~SqliteStatement();

  // Parameters are numbered from 1, as in SQL ("?1" or the n-th "?"). Text
  // and blobs are copied; an empty text or blob binds as empty, not NULL.
  // A bad index or an oversized value throws.
  void bind(int index, std::string_view text);
  void bind(int index, const char* text) { bind(index, std::string_view(text)); }
  void bind(int index, int64_t value);
  void bind(int index, int value) { bind(index, static_cast<int64_t>(value)); }
  void bind(int index, double value);
  void bind_null(int index);
  void bind_blob(int index, std::span<const uint8_t> bytes);

  // True when a row is ready for the column getters, false when the
  // statement has finished. An error throws and resets the statement, so it
  // can be bound and stepped again.
  bool step();
  // Ready to step again from the start; bindings are kept.
  void reset();
  void clear_bindings();

  // Columns are numbered from 0 and read the current row; an index outside
  // the row throws std::out_of_range. A NULL reads as 0, 0.0, "" or no bytes.
  int column_count() const;
  SqliteType column_type(int index) const;
  bool column_is_null(int index) const;
  int64_t column_int64(int index) const;
  double column_double(int index) const;
  std::string column_text(int index) const;  // embedded NUL bytes kept
  // The bytes column_text would return, without copying them.
  uint64_t column_text_bytes(int index) const;
  std::vector<uint8_t> column_blob(int index) const;

  // The SQL text it was prepared from.
  std::string_view sql() const;

 private:
  friend class SqliteDb;
  explicit SqliteStatement(sqlite3_stmt* stmt) : stmt_(stmt) {}
  void check_bind(int rc, int index);
  void check_column(int index) const;

  sqlite3_stmt* stmt_ = nullptr;
};

class SqliteDb {
 public:
  struct Options {
    // How long a statement waits for another connection's lock (another
    // process on the same file) before failing with SQLITE_BUSY.
    std::chrono::milliseconds busy_timeout{5000};
    // FULL or NORMAL; see the file comment.
    bool synchronous_full = true;
    // False: a missing file is an open error instead of a new database.
    bool create_if_missing = true;
  };

  // Opens or creates (see Options) the database file (":memory:" for a
  // private in-memory one), then sets busy_timeout, journal_mode=WAL, synchronous and
  // foreign_keys=ON. Throws SqliteError naming the path on failure.
  explicit SqliteDb(const std::string& path);
  SqliteDb(const std::string& path, const Options& options);
  SqliteDb(const SqliteDb&) = delete;
  SqliteDb& operator=(const SqliteDb&) = delete;
  // Closes the connection; statements still alive keep it open until they go.
  ~SqliteDb();

  // Runs one or more statements without results (schema, pragmas). Callers
  // sharing the connection hold lock() or a transaction.
  void exec(std::string_view sql);
  // Compiles one statement; bad SQL throws with SQLite's message.
  SqliteStatement prepare(std::string_view sql);

  // The connection's mutex, for reads that must not interleave with another
  // thread's statements. REQUIRES: not already held by this thread.
  std::unique_lock<std::mutex> lock() { return std::unique_lock(mutex_); }

  // Of this connection's last insert / last change; read under lock() or a
  // transaction, or another thread's statement may have replaced it.
  int64_t last_insert_rowid() const;
  int64_t changes() const;
  // True while a transaction is open on the connection.
  bool in_transaction() const;
  // The journal mode in force ("wal", or "memory" for ":memory:").
  std::string journal_mode();

  sqlite3* handle() const { return db_; }

 private:
  friend class SqliteTransaction;
  sqlite3* db_ = nullptr;
  // Guards the connection's statement sequence; see the file comment.
  std::mutex mutex_;
};

// Holds the connection's mutex and an immediate write transaction for its
// scope. commit() ends it; leaving the scope without commit() (an exception,
// an early return) rolls it back. Construction throws SqliteError when BEGIN
// fails (SQLITE_BUSY after the busy timeout: another process writes).
class SqliteTransaction {
 public:
  explicit SqliteTransaction(SqliteDb& db);
  SqliteTransaction(const SqliteTransaction&) = delete;
  SqliteTransaction& operator=(const SqliteTransaction&) = delete;
  ~SqliteTransaction();

  // A failed COMMIT throws; the transaction is then rolled back when the
  // object goes away, and nothing of it is stored.
  void commit();

 private:
  SqliteDb& db_;
  std::unique_lock<std::mutex> lock_;
  bool done_ = false;
};

}  // namespace velq
