// SQLite FTS5: one table with a column per field, full detail (positions),
// the text stored, ranked by the built-in bm25() with our field weights.
// FTS5's bm25() fixes k1 at 1.2 (b is 0.75 as ours); the report says so.

#include <sqlite3.h>

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <string>

#include "bench/compare/engine_registry.h"
#include "bench/compare/fts5_shared_tokenizer.h"

namespace velq::bench {
namespace {

// build creates this file inside the index folder; open only checks that it exists, and each
// reader opens it itself.
constexpr const char* kDatabaseFile = "fts5.sqlite";
// Pages per transaction while building: large enough that commits cost
// little, small enough that a transaction's pending data stays modest.
constexpr std::uint32_t kPagesPerTransaction = 10000;
// A bulk loader's page cache (64 MiB); SQLite's default is 2 MiB.
constexpr const char* kBuildPragmas =
    "PRAGMA synchronous=OFF; PRAGMA cache_size=-65536; PRAGMA temp_store=MEMORY;";

// Owns one prepared statement and finalizes it on destruction, so it cannot be copied.
class Statement {
 public:
  Statement(sqlite3* db, const std::string& sql) : db_(db) {
    if (sqlite3_prepare_v3(db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr) != SQLITE_OK)
      throw std::runtime_error(std::string("FTS5: ") + sqlite3_errmsg(db));
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  sqlite3_stmt* get() const { return stmt_; }
  // The bindings are cleared as well, so a reused statement keeps no parameter from its previous
  // run.
  void reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  // SQLITE_ROW or SQLITE_DONE; anything else throws.
  int step() {
    int rc = sqlite3_step(stmt_);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) throw std::runtime_error(std::string("FTS5: ") + sqlite3_errmsg(db_));
    return rc;
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

class Connection {
 public:
  // NOMUTEX drops SQLite's per-connection locking, which relies on each connection being used by
  // one thread at a time. SQLite may return a handle even when opening fails, so it is closed
  // before throwing; no handle means SQLite could not allocate one.
  Connection(const std::filesystem::path& file, int flags, TokenMode mode) {
    if (sqlite3_open_v2(file.c_str(), &db_, flags | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
      std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
      sqlite3_close(db_);
      throw std::runtime_error("FTS5: cannot open " + file.string() + ": " + message);
    }
    // Tokenizers are registered per connection, and the table names the shared tokenizer, so both
    // the build connection and every reader connection need it.
    if (mode == TokenMode::Shared) registerSharedTokenizer(db_);
  }
  ~Connection() { sqlite3_close(db_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  sqlite3* get() const { return db_; }
  void exec(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      std::string message = error ? error : "unknown error";
      sqlite3_free(error);
      throw std::runtime_error("FTS5: " + message + " in: " + sql);
    }
  }

 private:
  sqlite3* db_ = nullptr;
};

// fieldTexts must use this same field order, since build binds field f to parameter f + 2.
std::string columnList() {
  std::string out;
  for (auto name : kFieldNames) out += (out.empty() ? "" : ", ") + std::string(name);
  return out;
}

// One weight per column in the same order as columnList, giving bm25(w0, w1, ...).
std::string rankFunction() {
  std::string out = "bm25(";
  for (std::size_t i = 0; i < kFieldCount; ++i) out += (i ? ", " : "") + std::to_string(kFieldWeights[i]);
  return out + ")";
}

std::string createTable(TokenMode mode) {
  std::string tokenizer = mode == TokenMode::Shared ? kSharedTokenizerName : "porter unicode61";
  // The second statement stores the weighted bm25 as the table's rank function, so "ORDER BY rank"
  // in the reader uses the benchmark's field weights.
  return "CREATE VIRTUAL TABLE pages USING fts5(" + columnList() + ", tokenize='" + tokenizer + "', detail=full);"
         "INSERT INTO pages(pages, rank) VALUES('rank', '" + rankFunction() + "');";
}

class Fts5Reader : public EngineReader {
 public:
  Fts5Reader(const std::filesystem::path& file, TokenMode mode)
      : connection_(file, SQLITE_OPEN_READONLY, mode),
        top_(connection_.get(), "SELECT rowid, rank FROM pages WHERE pages MATCH ?1 ORDER BY rank LIMIT ?2"),
        all_(connection_.get(), "SELECT rowid FROM pages WHERE pages MATCH ?1") {}

  // SQLITE_STATIC is enough because match outlives every step of the loop below. FTS5's bm25 gives
  // better matches more negative values, so ascending rank is best first and the negation makes
  // higher scores better; rowid - 1 returns the page index.
  std::vector<ScoredPage> topK(const Query& query, int k) override {
    std::string match = toFts5Match(query.root);
    top_.reset();
    sqlite3_bind_text(top_.get(), 1, match.data(), static_cast<int>(match.size()), SQLITE_STATIC);
    sqlite3_bind_int(top_.get(), 2, k);
    std::vector<ScoredPage> out;
    while (top_.step() == SQLITE_ROW)
      out.push_back({static_cast<std::uint32_t>(sqlite3_column_int64(top_.get(), 0) - 1),
                     -sqlite3_column_double(top_.get(), 1)});
    return out;
  }

  std::vector<std::uint32_t> matchAll(const Query& query) override {
    std::string match = toFts5Match(query.root);
    all_.reset();
    sqlite3_bind_text(all_.get(), 1, match.data(), static_cast<int>(match.size()), SQLITE_STATIC);
    std::vector<std::uint32_t> out;
    while (all_.step() == SQLITE_ROW) out.push_back(static_cast<std::uint32_t>(sqlite3_column_int64(all_.get(), 0) - 1));
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  Connection connection_;
  Statement top_, all_;
};

// SQLite keeps allocation statistics behind one global mutex unless told
// not to; a multi-threaded reader would switch them off, and so does the
// benchmark. Must run before SQLite initialises; later calls are refused
// harmlessly.
void disableMemoryStatistics() {
  static std::once_flag once;
  std::call_once(once, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
}

class Fts5Engine : public Engine {
 public:
  // Runs before this engine opens any connection, while the memory statistics setting can still
  // take effect.
  explicit Fts5Engine(TokenMode mode) : mode_(mode) { disableMemoryStatistics(); }

  void build(const PageSource& pages, const std::filesystem::path& dir) override {
    Connection db(dir / kDatabaseFile, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, mode_);
    db.exec(kBuildPragmas);
    db.exec(createTable(mode_));
    // Rowid is the page index plus one, so page 0 is stored as rowid 1 and the readers subtract
    // one.
    Statement insert(db.get(), "INSERT INTO pages(rowid, " + columnList() + ") VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    db.exec("BEGIN");
    std::uint32_t inTransaction = 0;
    while (auto page = pages()) {
      FieldTexts fields = fieldTexts(*page);
      insert.reset();
      sqlite3_bind_int64(insert.get(), 1, static_cast<sqlite3_int64>(page->index) + 1);
      // Static binding holds because fields stays alive until the step below.
      for (std::size_t f = 0; f < kFieldCount; ++f)
        sqlite3_bind_text(insert.get(), static_cast<int>(f) + 2, fields[f].data(), static_cast<int>(fields[f].size()),
                          SQLITE_STATIC);
      insert.step();
      // Example: 25,000 pages commit at 10,000 and 20,000, and the final COMMIT covers the last
      // 5,000.
      if (++inTransaction == kPagesPerTransaction) {
        db.exec("COMMIT; BEGIN");
        inTransaction = 0;
      }
    }
    db.exec("COMMIT");
  }

  void open(const std::filesystem::path& dir) override {
    file_ = dir / kDatabaseFile;
    if (!std::filesystem::exists(file_)) throw std::runtime_error("FTS5: no index in " + dir.string());
  }

  // Each reader owns its own read-only connection, matching one connection per thread.
  std::unique_ptr<EngineReader> reader() override { return std::make_unique<Fts5Reader>(file_, mode_); }

  // Only the path is forgotten; connections belong to the readers, which must be destroyed first.
  void close() override { file_.clear(); }

 private:
  TokenMode mode_;
  std::filesystem::path file_;
};

// Runs at static initialisation, so the engine is in the registry before main starts.
[[maybe_unused]] const bool registered = registerEngine(
    {"fts5", "FTS5", [](TokenMode mode) -> std::unique_ptr<Engine> { return std::make_unique<Fts5Engine>(mode); }});

}  // namespace
}  // namespace velq::bench
