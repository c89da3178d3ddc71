// The SQLite handle: settings on open, every value type through bind and
// column, errors that say what failed, transactions that roll back, one
// handle shared by threads, and what survives a kill -9.

#include "common/sqlite_db.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <functional>
#include <limits>
#include <memory>
#include <thread>

#include "support/temp_dir.h"

namespace {

using velq::SqliteDb;
using velq::SqliteError;
using velq::SqliteStatement;
using velq::SqliteTransaction;
using velq::SqliteType;

// The table name is pasted into the SQL; count(*) always yields one row.
int64_t count_rows(SqliteDb& db, const char* table) {
  SqliteStatement s = db.prepare(std::string("SELECT count(*) FROM ") + table);
  EXPECT_TRUE(s.step());
  return s.column_int64(0);
}

// Each test gets a fresh file database in its own temporary folder. The value column has no
// declared type, so values keep the storage class they were bound with.
class SqliteDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = std::make_unique<SqliteDb>(path());
    db_->exec("CREATE TABLE items(id INTEGER PRIMARY KEY, key TEXT UNIQUE NOT NULL, value)");
  }
  // Other connections open this same path to share the fixture's file.
  std::string path() const { return (dir_ / "agent.db").string(); }
  int64_t pragma(const char* name) {
    SqliteStatement s = db_->prepare(std::string("PRAGMA ") + name);
    EXPECT_TRUE(s.step()) << name;
    return s.column_int64(0);
  }

  velq::test::TempDir dir_;
  std::unique_ptr<SqliteDb> db_;
};

TEST_F(SqliteDbTest, OpenSetsWalBusyTimeoutAndFullSync) {
  EXPECT_EQ(db_->journal_mode(), "wal");
  EXPECT_EQ(pragma("busy_timeout"), 5000);
  EXPECT_EQ(pragma("synchronous"), 2);  // FULL
  EXPECT_EQ(pragma("foreign_keys"), 1);
  SqliteDb::Options options;
  options.busy_timeout = std::chrono::milliseconds(250);
  // synchronous is a per-connection setting, so the second handle gets NORMAL while the first
  // keeps FULL.
  options.synchronous_full = false;
  SqliteDb other(path(), options);
  SqliteStatement s = other.prepare("PRAGMA synchronous");
  ASSERT_TRUE(s.step());
  EXPECT_EQ(s.column_int64(0), 1);  // NORMAL
}

// Parameter 2 is bound with a different type per row. Because the column has no affinity,
// column_type reports each bound type back. The text holds 10 bytes with an embedded NUL, so it
// must be bound by length.
TEST_F(SqliteDbTest, EveryTypeRoundTrips) {
  const std::string text("caf\xC3\xA9\0tail", 10);
  const std::vector<uint8_t> blob = {0, 1, 0xFF, 0, 0x80};
  struct Row {
    const char* key;
    std::function<void(SqliteStatement&)> bind;
    SqliteType type;
  } rows[] = {
      {"max", [](SqliteStatement& s) { s.bind(2, std::numeric_limits<int64_t>::max()); }, SqliteType::kInteger},
      {"min", [](SqliteStatement& s) { s.bind(2, std::numeric_limits<int64_t>::min()); }, SqliteType::kInteger},
      {"double", [](SqliteStatement& s) { s.bind(2, -0.1); }, SqliteType::kFloat},
      {"text", [&](SqliteStatement& s) { s.bind(2, std::string_view(text)); }, SqliteType::kText},
      {"empty-text", [](SqliteStatement& s) { s.bind(2, std::string_view()); }, SqliteType::kText},
      {"blob", [&](SqliteStatement& s) { s.bind_blob(2, blob); }, SqliteType::kBlob},
      {"empty-blob", [](SqliteStatement& s) { s.bind_blob(2, {}); }, SqliteType::kBlob},
      {"null", [](SqliteStatement& s) { s.bind_null(2); }, SqliteType::kNull},
  };
  SqliteStatement insert = db_->prepare("INSERT INTO items(key, value) VALUES(?, ?)");
  for (const auto& row : rows) {
    insert.bind(1, row.key);
    row.bind(insert);
    // An INSERT returns no row, so step() is false; reset() readies the statement for the next
    // row.
    EXPECT_FALSE(insert.step());
    insert.reset();
  }
  SqliteStatement select = db_->prepare("SELECT value FROM items WHERE key = ?1");
  // Every call resets and rebinds the one statement, so the row from the previous fetch is no
  // longer valid.
  auto fetch = [&](const char* key) -> SqliteStatement& {
    select.reset();
    select.bind(1, key);
    EXPECT_TRUE(select.step()) << key;
    return select;
  };
  // An empty string_view is stored as TEXT and an empty blob as BLOB, neither as NULL.
  for (const auto& row : rows) EXPECT_EQ(fetch(row.key).column_type(0), row.type) << row.key;
  EXPECT_EQ(fetch("max").column_int64(0), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(fetch("min").column_int64(0), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(fetch("double").column_double(0), -0.1);
  EXPECT_EQ(fetch("text").column_text(0), text);
  EXPECT_EQ(fetch("empty-text").column_text(0), "");
  EXPECT_EQ(fetch("blob").column_blob(0), blob);
  EXPECT_TRUE(fetch("empty-blob").column_blob(0).empty());
  EXPECT_TRUE(fetch("null").column_is_null(0));
  // Reading text from a NULL column gives an empty string.
  EXPECT_EQ(fetch("null").column_text(0), "");
  // key is unique, so the lookup has no second row.
  EXPECT_FALSE(select.step());
}

TEST_F(SqliteDbTest, ConstraintErrorNamesTheStatementNotTheValues) {
  SqliteStatement insert = db_->prepare("INSERT INTO items(key, value) VALUES(?, ?)");
  insert.bind(1, "secret-key-1234");
  insert.bind(2, "secret-value-5678");
  EXPECT_FALSE(insert.step());
  // Bindings survive reset(), so the next step inserts the same key again and breaks the UNIQUE
  // rule.
  insert.reset();
  try {
    insert.step();
    FAIL() << "duplicate key stored";
  } catch (const SqliteError& e) {
    const std::string what = e.what();
    // The extended code is reported, not just SQLITE_CONSTRAINT.
    EXPECT_EQ(e.code(), SQLITE_CONSTRAINT_UNIQUE);
    EXPECT_NE(what.find("UNIQUE constraint failed: items.key"), std::string::npos) << what;
    EXPECT_NE(what.find("step \"INSERT INTO items"), std::string::npos) << what;
    EXPECT_EQ(what.find("secret-key-1234"), std::string::npos) << what;
    EXPECT_EQ(what.find("secret-value-5678"), std::string::npos) << what;
  }
  // The failed statement was reset: it runs again with new values.
  insert.bind(1, "other");
  // Only parameter 1 is rebound; parameter 2 still holds its earlier value, and the table now has
  // two rows.
  EXPECT_FALSE(insert.step());
  EXPECT_EQ(count_rows(*db_, "items"), 2);

  SqliteStatement not_null = db_->prepare("INSERT INTO items(key) VALUES(NULL)");
  try {
    not_null.step();
    FAIL();
  } catch (const SqliteError& e) {
    // A NULL key breaks NOT NULL and gets its own extended code.
    EXPECT_EQ(e.code(), SQLITE_CONSTRAINT_NOTNULL);
  }
}

TEST_F(SqliteDbTest, BadSqlAndMisuseGiveClearErrors) {
  try {
    db_->prepare("SELEC key FROM items");
    FAIL();
  } catch (const SqliteError& e) {
    // operation() is the verb plus the quoted SQL, and what() appends SQLite's own message after
    // ": ".
    EXPECT_EQ(e.operation(), "prepare \"SELEC key FROM items\"");
    EXPECT_STREQ(e.what(), "prepare \"SELEC key FROM items\": near \"SELEC\": syntax error");
  }
  try {
    db_->prepare("SELECT nope FROM items");
    FAIL();
  } catch (const SqliteError& e) {
    EXPECT_NE(std::string(e.what()).find("no such column: nope"), std::string::npos) << e.what();
  }
  // SQL with no statement in it, whether only a comment or empty, is an error and never yields a
  // statement without one.
  EXPECT_THROW(db_->prepare("  -- only a comment"), SqliteError);
  EXPECT_THROW(db_->prepare(std::string_view()), SqliteError);
  // exec reports failures the same way as prepare.
  EXPECT_THROW(db_->exec("CREATE TABLE items(x)"), SqliteError);  // exists already

  SqliteStatement s = db_->prepare("SELECT key FROM items WHERE id = ?");
  try {
    s.bind(2, int64_t{1});
    FAIL();
  } catch (const SqliteError& e) {
    // The statement has one parameter, so index 2 is out of range; the message names the index.
    EXPECT_EQ(e.code(), SQLITE_RANGE);
    EXPECT_NE(std::string(e.what()).find("bind parameter 2 of"), std::string::npos) << e.what();
  }
  // No row yet, then a column past the row's end.
  EXPECT_THROW(s.column_text(0), std::out_of_range);
  db_->exec("INSERT INTO items(key) VALUES('a')");
  s.bind(1, int64_t{1});
  ASSERT_TRUE(s.step());
  EXPECT_EQ(s.column_text(0), "a");
  EXPECT_THROW(s.column_int64(1), std::out_of_range);
  // The row has a single column, so indexes 1 and -1 are both out of range.
  EXPECT_THROW(s.column_int64(-1), std::out_of_range);
}

TEST_F(SqliteDbTest, LongSqlIsCutInMessages) {
  std::string sql = "SELECT " + std::string(500, '1') + " +";
  try {
    db_->prepare(sql);
    FAIL();
  } catch (const SqliteError& e) {
    // The 500 digits are cut so the operation text stays under 200 characters, ending in "..."
    // before the closing quote.
    EXPECT_LT(e.operation().size(), 200u);
    EXPECT_NE(e.operation().find("...\""), std::string::npos);
  }
}

TEST(SqliteDbOpen, UnopenablePathNamesThePath) {
  velq::test::TempDir dir;
  const std::string path = (dir / "missing-folder" / "x.db").string();
  try {
    SqliteDb db(path);
    FAIL();
  } catch (const SqliteError& e) {
    // The parent folder does not exist, so opening fails and the message names the path.
    EXPECT_EQ(e.operation(), "open " + path);
    EXPECT_NE(std::string(e.what()).find("unable to open database file"), std::string::npos) << e.what();
  }
}

TEST(SqliteDbOpen, InMemoryDatabaseOpens) {
  SqliteDb db(":memory:");
  // WAL does not apply to an in-memory database, which reports journal mode "memory".
  EXPECT_EQ(db.journal_mode(), "memory");
  db.exec("CREATE TABLE t(x); INSERT INTO t VALUES(1)");
  EXPECT_EQ(count_rows(db, "t"), 1);
}

TEST_F(SqliteDbTest, TransactionCommitsOrRollsBack) {
  {
    SqliteTransaction tx(*db_);
    EXPECT_TRUE(db_->in_transaction());
    db_->exec("INSERT INTO items(key) VALUES('kept')");
    tx.commit();
  }
  EXPECT_FALSE(db_->in_transaction());
  // Throwing out of the scope makes the transaction's destructor roll back 'lost-1'.
  EXPECT_THROW(
      {
        SqliteTransaction tx(*db_);
        db_->exec("INSERT INTO items(key) VALUES('lost-1')");
        throw std::runtime_error("handler failed");
      },
      std::runtime_error);
  {
    // Leaving the scope without commit rolls back just the same.
    SqliteTransaction tx(*db_);  // left without commit: an early return
    db_->exec("INSERT INTO items(key) VALUES('lost-2')");
  }
  // A failing statement inside the transaction undoes the rows before it.
  EXPECT_THROW(
      {
        SqliteTransaction tx(*db_);
        db_->exec("INSERT INTO items(key) VALUES('lost-3')");
        db_->exec("INSERT INTO items(key) VALUES('kept')");
        tx.commit();
      },
      SqliteError);
  // The second 'kept' broke the UNIQUE rule and threw before commit, so 'lost-3' was rolled back
  // as well and no transaction remains open.
  EXPECT_FALSE(db_->in_transaction());
  SqliteStatement keys = db_->prepare("SELECT group_concat(key) FROM items");
  ASSERT_TRUE(keys.step());
  // group_concat over all rows gives only "kept": every 'lost-' row is gone.
  EXPECT_EQ(keys.column_text(0), "kept");
  // The mutex was released every time: a new transaction starts at once.
  SqliteTransaction again(*db_);
  again.commit();
}

TEST_F(SqliteDbTest, SecondConnectionGetsBusyAfterItsTimeout) {
  SqliteDb::Options options;
  options.busy_timeout = std::chrono::milliseconds(50);
  SqliteDb other(path(), options);
  // The writer's open transaction holds the write lock until commit.
  SqliteTransaction writer(*db_);
  db_->exec("INSERT INTO items(key) VALUES('a')");
  try {
    SqliteTransaction blocked(other);
    FAIL() << "two writers at once";
  } catch (const SqliteError& e) {
    // Masking with 0xFF reduces an extended code to its primary code, so any BUSY variant passes.
    EXPECT_EQ(e.code() & 0xFF, SQLITE_BUSY);
    EXPECT_NE(std::string(e.what()).find("BEGIN IMMEDIATE"), std::string::npos) << e.what();
  }
  // WAL: the reader sees the last committed state while the write is open.
  EXPECT_EQ(count_rows(other, "items"), 0);
  writer.commit();
  EXPECT_EQ(count_rows(other, "items"), 1);
}

TEST_F(SqliteDbTest, TwoThreadsShareOneHandle) {
  // Each transaction inserts a pair of rows and reads the connection's
  // last_insert_rowid between them: statements of the other thread inside
  // the transaction would break the pair or the id.
  constexpr int kPairs = 1000;
  // NORMAL sync: the test is about interleaving, not about fsync's cost.
  db_.reset();
  SqliteDb::Options options;
  options.synchronous_full = false;
  auto shared = std::make_shared<SqliteDb>(path(), options);
  std::atomic<int> broken{0};
  auto writer = [&](int thread) {
    // The try sits inside the loop, so a failing pair is counted and the remaining pairs still
    // run.
    for (int i = 0; i < kPairs; ++i) try {
      SqliteTransaction tx(*shared);
      SqliteStatement insert = shared->prepare("INSERT INTO items(key, value) VALUES(?, ?)");
      insert.bind(1, "t" + std::to_string(thread) + "-" + std::to_string(i) + "a");
      insert.bind(2, thread);
      insert.step();
      // last_insert_rowid belongs to the connection, so an insert from the other thread between
      // the two would change it.
      const int64_t first = shared->last_insert_rowid();
      insert.reset();
      insert.bind(1, "t" + std::to_string(thread) + "-" + std::to_string(i) + "b");
      insert.step();
      if (shared->last_insert_rowid() != first + 1) ++broken;
      tx.commit();
    } catch (const SqliteError&) {
      ++broken;
    }
  };
  std::thread a(writer, 1);
  std::thread b(writer, 2);
  a.join();
  b.join();
  EXPECT_EQ(broken.load(), 0);
  // 2 threads × 1000 pairs × 2 rows gives 4000 rows.
  EXPECT_EQ(count_rows(*shared, "items"), 4 * kPairs);
  // Counts rows ending in 'a' whose next id holds the matching 'b' key. A result of 2000 means
  // every pair got consecutive ids.
  SqliteStatement pairs = shared->prepare(
      "SELECT count(*) FROM items x JOIN items y ON y.id = x.id + 1 "
      "WHERE x.key LIKE '%a' AND y.key = substr(x.key, 1, length(x.key) - 1) || 'b'");
  ASSERT_TRUE(pairs.step());
  EXPECT_EQ(pairs.column_int64(0), 2 * kPairs);
}

TEST_F(SqliteDbTest, CommittedRowsSurviveKillAndOpenTransactionsVanish) {
  // The fixture's connection is closed before fork so the child does not inherit an open SQLite
  // handle.
  db_.reset();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // No gtest macros here: the child only writes and is killed.
    try {
      SqliteDb db(path());
      {
        SqliteTransaction tx(db);
        db.exec("INSERT INTO items(key) VALUES('committed')");
        tx.commit();
      }
      SqliteTransaction open(db);
      db.exec("INSERT INTO items(key) VALUES('in-flight')");
      // SIGKILL runs no destructors, so the open transaction is never rolled back by the handle;
      // only SQLite's recovery on the next open can discard it.
      raise(SIGKILL);
    } catch (...) {
    }
    // Reached only if something threw; exit code 3 then fails the signal check in the parent.
    _exit(3);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  // Reopening the file shows the committed row and no trace of 'in-flight'.
  SqliteDb db(path());
  SqliteStatement keys = db.prepare("SELECT group_concat(key) FROM items");
  ASSERT_TRUE(keys.step());
  EXPECT_EQ(keys.column_text(0), "committed");
}

}  // namespace
