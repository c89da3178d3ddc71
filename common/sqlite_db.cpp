#include "common/sqlite_db.h"

#include <algorithm>

#include <sqlite3.h>

#include <climits>
#include <utility>

#include "common/text_util.h"

namespace velq {

namespace {

// Enough of a statement to recognise it in a log line; the SQL text is ours
// (values are always bound), but a long schema script need not be repeated.
constexpr size_t kSqlInMessage = 120;

std::string quoted_sql(std::string_view sql) {
  std::string out = "\"";
  const size_t cut = utf8_cut_length(sql, kSqlInMessage);
  out.append(sql.substr(0, cut));
  if (cut < sql.size()) out += "...";
  out += '"';
  return out;
}

[[noreturn]] void throw_error(sqlite3* db, int rc, std::string operation) {
  // The connection's message describes its last failed call; without a
  // connection (open ran out of memory) only the code is known.
  const char* message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  const int code = db != nullptr ? sqlite3_extended_errcode(db) : rc;
  throw SqliteError(std::move(operation), code, message != nullptr ? message : "unknown error");
}

}  // namespace

SqliteError::SqliteError(std::string operation, int code, std::string_view message)
    : std::runtime_error(operation + ": " + std::string(message)), code_(code), operation_(std::move(operation)) {}

// ---------------------------------------------------------------------------
// SqliteStatement

SqliteStatement::SqliteStatement(SqliteStatement&& other) noexcept
    : stmt_(std::exchange(other.stmt_, nullptr)) {}

SqliteStatement& SqliteStatement::operator=(SqliteStatement&& other) noexcept {
  if (this != &other) {
    sqlite3_finalize(stmt_);
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

SqliteStatement::~SqliteStatement() { sqlite3_finalize(stmt_); }

std::string_view SqliteStatement::sql() const {
  const char* text = sqlite3_sql(stmt_);
  return text != nullptr ? std::string_view(text) : std::string_view();
}

void SqliteStatement::check_bind(int rc, int index) {
  if (rc != SQLITE_OK)
    throw_error(sqlite3_db_handle(stmt_), rc, "bind parameter " + std::to_string(index) + " of " + quoted_sql(sql()));
}

void SqliteStatement::bind(int index, std::string_view text) {
  // A null pointer would bind NULL: an empty view may have one.
  const char* data = text.data() != nullptr ? text.data() : "";
  check_bind(sqlite3_bind_text64(stmt_, index, data, text.size(), SQLITE_TRANSIENT, SQLITE_UTF8), index);
}

void SqliteStatement::bind(int index, int64_t value) {
  check_bind(sqlite3_bind_int64(stmt_, index, value), index);
}

void SqliteStatement::bind(int index, double value) {
  check_bind(sqlite3_bind_double(stmt_, index, value), index);
}

void SqliteStatement::bind_null(int index) { check_bind(sqlite3_bind_null(stmt_, index), index); }

void SqliteStatement::bind_blob(int index, std::span<const uint8_t> bytes) {
  // sqlite3_bind_blob with a null pointer binds NULL, not an empty blob.
  if (bytes.empty()) {
    check_bind(sqlite3_bind_zeroblob(stmt_, index, 0), index);
    return;
  }
  check_bind(sqlite3_bind_blob64(stmt_, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT), index);
}

bool SqliteStatement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  sqlite3* db = sqlite3_db_handle(stmt_);
  SqliteError error("step " + quoted_sql(sql()), sqlite3_extended_errcode(db), sqlite3_errmsg(db));
  // A failed statement keeps its read snapshot until reset; release it now
  // so that the statement can run again and nothing waits on it.
  sqlite3_reset(stmt_);
  throw error;
}

void SqliteStatement::reset() { sqlite3_reset(stmt_); }

void SqliteStatement::clear_bindings() { sqlite3_clear_bindings(stmt_); }

int SqliteStatement::column_count() const { return sqlite3_column_count(stmt_); }

void SqliteStatement::check_column(int index) const {
  if (index < 0 || index >= sqlite3_data_count(stmt_))
    throw std::out_of_range("column " + std::to_string(index) + " of " + quoted_sql(sql()) +
                            " is not in the current row");
}

SqliteType SqliteStatement::column_type(int index) const {
  check_column(index);
  switch (sqlite3_column_type(stmt_, index)) {
    case SQLITE_INTEGER:
      return SqliteType::kInteger;
    case SQLITE_FLOAT:
      return SqliteType::kFloat;
    case SQLITE_TEXT:
      return SqliteType::kText;
    case SQLITE_BLOB:
      return SqliteType::kBlob;
    default:
      return SqliteType::kNull;
  }
}

bool SqliteStatement::column_is_null(int index) const { return column_type(index) == SqliteType::kNull; }

int64_t SqliteStatement::column_int64(int index) const {
  check_column(index);
  return sqlite3_column_int64(stmt_, index);
}

double SqliteStatement::column_double(int index) const {
  check_column(index);
  return sqlite3_column_double(stmt_, index);
}

std::string SqliteStatement::column_text(int index) const {
  check_column(index);
  // The pointer first, then the size: the documented order for a column that
  // may be converted.
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
  const int size = sqlite3_column_bytes(stmt_, index);
  if (text == nullptr || size <= 0) return {};
  return std::string(text, static_cast<size_t>(size));
}

uint64_t SqliteStatement::column_text_bytes(int index) const {
  check_column(index);
  sqlite3_column_text(stmt_, index);  // converts first, as column_text does
  return static_cast<uint64_t>(std::max(sqlite3_column_bytes(stmt_, index), 0));
}

std::vector<uint8_t> SqliteStatement::column_blob(int index) const {
  check_column(index);
  const auto* data = static_cast<const uint8_t*>(sqlite3_column_blob(stmt_, index));
  const int size = sqlite3_column_bytes(stmt_, index);
  if (data == nullptr || size <= 0) return {};
  return std::vector<uint8_t>(data, data + size);
}

// ---------------------------------------------------------------------------
// SqliteDb

SqliteDb::SqliteDb(const std::string& path) : SqliteDb(path, Options{}) {}

SqliteDb::SqliteDb(const std::string& path, const Options& options) {
  const int flags = SQLITE_OPEN_READWRITE | (options.create_if_missing ? SQLITE_OPEN_CREATE : 0) |
                    SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_EXRESCODE;
  const int rc = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
  if (rc != SQLITE_OK) {
    SqliteError error("open " + path, db_ != nullptr ? sqlite3_extended_errcode(db_) : rc,
                      db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(rc));
    sqlite3_close_v2(db_);
    db_ = nullptr;
    throw error;
  }
  try {
    const auto timeout = options.busy_timeout.count();
    const int timeout_ms = timeout < 0 ? 0 : timeout > INT_MAX ? INT_MAX : static_cast<int>(timeout);
    if (sqlite3_busy_timeout(db_, timeout_ms) != SQLITE_OK) throw_error(db_, sqlite3_errcode(db_), "open " + path);
    // journal_mode answers with the mode in force; a file that cannot switch
    // (another connection holds it in a mode that forbids it) says so here
    // rather than silently staying in rollback mode.
    std::string mode;
    {
      SqliteStatement wal = prepare("PRAGMA journal_mode=WAL");
      if (wal.step()) mode = wal.column_text(0);
    }
    if (mode != "wal" && mode != "memory")
      throw SqliteError("open " + path, SQLITE_ERROR, "journal mode stays \"" + mode + "\" instead of \"wal\"");
    exec(options.synchronous_full ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=NORMAL");
    exec("PRAGMA foreign_keys=ON");
  } catch (...) {
    sqlite3_close_v2(db_);
    db_ = nullptr;
    throw;
  }
}

SqliteDb::~SqliteDb() { sqlite3_close_v2(db_); }

void SqliteDb::exec(std::string_view sql) {
  // sqlite3_exec needs a NUL-terminated text.
  const std::string text(sql);
  char* message = nullptr;
  const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    std::string why = message != nullptr ? message : sqlite3_errstr(rc);
    sqlite3_free(message);
    throw SqliteError("exec " + quoted_sql(sql), sqlite3_extended_errcode(db_), why);
  }
}

SqliteStatement SqliteDb::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sql.size() > static_cast<size_t>(INT_MAX))
    throw SqliteError("prepare " + quoted_sql(sql), SQLITE_TOOBIG, "statement too long");
  const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    throw_error(db_, rc, "prepare " + quoted_sql(sql));
  }
  // Blank text or only a comment compiles to no statement at all.
  if (stmt == nullptr) throw SqliteError("prepare " + quoted_sql(sql), SQLITE_MISUSE, "no statement in the text");
  return SqliteStatement(stmt);
}

int64_t SqliteDb::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

int64_t SqliteDb::changes() const { return sqlite3_changes64(db_); }

bool SqliteDb::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

std::string SqliteDb::journal_mode() {
  SqliteStatement statement = prepare("PRAGMA journal_mode");
  return statement.step() ? statement.column_text(0) : std::string();
}

// ---------------------------------------------------------------------------
// SqliteTransaction

SqliteTransaction::SqliteTransaction(SqliteDb& db) : db_(db), lock_(db.mutex_) {
  db_.exec("BEGIN IMMEDIATE");
}

SqliteTransaction::~SqliteTransaction() {
  // SQLite may already have rolled back on its own (some errors, such as a
  // full disk, end the transaction); a second ROLLBACK would fail.
  if (!done_ && db_.in_transaction()) sqlite3_exec(db_.db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

void SqliteTransaction::commit() {
  db_.exec("COMMIT");
  done_ = true;
}

}  // namespace velq
