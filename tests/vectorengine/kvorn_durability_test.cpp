// What a table keeps across a reopen, and what its loader does with files
// that a kill, a crash or damage left behind: a torn tail is cut, damage
// fails the load without touching any file, a missing schema keeps the table
// closed, and CreateTableV2 only ever writes a schema where none is.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <limits>

#include "kvorn_test_util.h"
#include "support/temp_dir.h"

namespace {

using namespace velq::test::kv;
using velq::test::TempDir;
namespace fs = std::filesystem;

constexpr int32_t kDim = 4;
constexpr double kAll = std::numeric_limits<double>::max();
constexpr double kNone = std::numeric_limits<double>::lowest();

std::vector<float> vec(int64_t id) { return {static_cast<float>(id), 1.0f, -2.0f, 0.5f}; }

// A table of n page documents; ids 0..n-1, page text growing with the id.
struct Fixture {
  TempDir dir;
  void* table = nullptr;
  std::string data = data_dir(dir.str(), "t");
  fs::path rows = fs::path(data) / "table.rows";
  fs::path schema = fs::path(data) / "table.schema";
  std::vector<uint64_t> record_ends;  // file size after each addition

  explicit Fixture(int n) {
    table = create_table(dir.str(), "t", page_schema(kDim));
    for (int64_t id = 0; id < n; ++id) add(id);
  }
  void add(int64_t id) {
    tig_gamma::Doc doc = page_doc(id, vec(id), std::string(static_cast<size_t>(10 + id), 'a' + id % 26));
    ASSERT_EQ(lib().add(table, &doc), 0);
    record_ends.push_back(fs::file_size(rows));
  }
  // The ids a full search finds, in insertion order.
  std::vector<int64_t> ids() const {
    const Answer a = search(table, request(std::vector<float>(kDim, 0.0f), 1 << 20, kNone, kAll, "InnerProduct"));
    std::vector<int64_t> out;
    for (const Hit& h : a.hits) out.push_back(std::stoll(h.get("_id")));
    std::sort(out.begin(), out.end());
    return out;
  }
  // What the service does at its next start.
  int reopen() {
    void* again = lib().init(log_dir(dir.str(), "t").c_str(), data.c_str());
    if (again == nullptr) return -1;
    table = again;
    return lib().load(table);
  }
};

std::vector<int64_t> iota(int64_t n) {
  std::vector<int64_t> v(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) v[static_cast<size_t>(i)] = i;
  return v;
}

TEST(KvornDurability, AReopenedTableHoldsWhatWasAddedAndTakesMore) {
  Fixture f(50);
  ASSERT_EQ(f.reopen(), 0);
  EXPECT_EQ(f.ids(), iota(50));
  // Same search answers after the reload, scalar text included.
  const Answer a = search(f.table, request(vec(17), 1, kNone, kAll, "L2"), "page_content:_id");
  ASSERT_EQ(a.hits.size(), 1u);
  EXPECT_EQ(a.hits[0].values, (std::vector<std::string>{std::string(27, 'a' + 17), "17"}));
  f.add(50);
  ASSERT_EQ(f.reopen(), 0);
  EXPECT_EQ(f.ids(), iota(51));
}

TEST(KvornDurability, ATornTailIsCutAndTheTableGoesOn) {
  struct Case {
    const char* what;
    std::function<void(Fixture&)> tear;  // damages the end of the file
    int64_t rows_left;
  };
  auto cut_to = [](Fixture& f, uint64_t size) { fs::resize_file(f.rows, size); };
  auto append = [](Fixture& f, const std::string& bytes) {
    velq::test::write_file(f.rows, velq::test::read_file(f.rows) + bytes);
  };
  const Case cases[] = {
      {"the last record's CRC lacks a byte", [&](Fixture& f) { cut_to(f, f.record_ends[9] - 1); }, 9},
      {"the last record's payload is half there",
       [&](Fixture& f) { cut_to(f, (f.record_ends[8] + f.record_ends[9]) / 2); }, 9},
      {"only the last record's length is there", [&](Fixture& f) { cut_to(f, f.record_ends[8] + 4); }, 9},
      {"the last record's header is cut", [&](Fixture& f) { cut_to(f, f.record_ends[8] + 7); }, 9},
      {"three stray bytes after the last record", [&](Fixture& f) { append(f, "\x07\x01\x02"); }, 10},
      {"a zero-filled tail", [&](Fixture& f) { append(f, std::string(4096, '\0')); }, 10},
      {"an intact record header promising more than is there",
       [&](Fixture& f) {
         // The first 30 bytes of a real record: its header is whole and
         // intact, its payload is not.
         append(f, velq::test::read_file(f.rows).substr(f.record_ends[8], 30));
       },
       10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f(10);
    c.tear(f);
    ASSERT_EQ(f.reopen(), 0);
    EXPECT_EQ(f.ids(), iota(c.rows_left));
    EXPECT_EQ(fs::file_size(f.rows), f.record_ends[static_cast<size_t>(c.rows_left) - 1]) << "not cut back";
    // New additions follow the last whole record and survive another reload.
    f.add(100);
    ASSERT_EQ(f.reopen(), 0);
    std::vector<int64_t> want = iota(c.rows_left);
    want.push_back(100);
    EXPECT_EQ(f.ids(), want);
  }
}

TEST(KvornDurability, DamageFailsTheLoadAndChangesNoFile) {
  struct Case {
    const char* what;
    bool in_schema;
    std::function<uint64_t(const Fixture&)> offset;
  };
  const Case cases[] = {
      {"the rows file's magic", false, [](const Fixture&) { return 0; }},
      {"the rows file's dimension", false, [](const Fixture&) { return 12; }},
      {"the first record's length", false, [](const Fixture&) { return 24; }},
      {"the first record's key", false, [](const Fixture&) { return 24 + 8 + 4; }},
      {"a middle record's vector", false, [](const Fixture& f) { return f.record_ends[5] - 6; }},
      {"the last record's CRC", false, [](const Fixture& f) { return f.record_ends[9] - 1; }},
      {"the last record's scalars", false, [](const Fixture& f) { return f.record_ends[9] - 4 - 16 - 8; }},
      {"the schema's magic", true, [](const Fixture&) { return 0; }},
      {"the schema's body", true, [](const Fixture&) { return 20; }},
      {"the schema's CRC", true, [](const Fixture& f) { return fs::file_size(f.schema) - 1; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f(10);
    const fs::path target = c.in_schema ? f.schema : f.rows;
    std::string bytes = velq::test::read_file(target);
    const uint64_t at = c.offset(f);
    ASSERT_LT(at, bytes.size());
    bytes[at] = static_cast<char>(bytes[at] ^ 0x10);
    velq::test::write_file(target, bytes);
    const std::string rows_before = velq::test::read_file(f.rows);
    const std::string schema_before = velq::test::read_file(f.schema);

    EXPECT_NE(f.reopen(), 0);
    EXPECT_EQ(velq::test::read_file(f.rows), rows_before);
    EXPECT_EQ(velq::test::read_file(f.schema), schema_before);
    // The table is closed: nothing is added after damage, nothing searched.
    tig_gamma::Doc doc = page_doc(99, vec(99));
    EXPECT_NE(lib().add(f.table, &doc), 0);
    EXPECT_EQ(row_count(f.table, kDim), -1);
    tig_gamma::TableInfo same = page_schema(kDim);
    EXPECT_NE(lib().create(f.table, &same), 0);
    EXPECT_EQ(velq::test::read_file(f.rows), rows_before);

    // Undoing the damage gives the whole table back.
    bytes[at] = static_cast<char>(bytes[at] ^ 0x10);
    velq::test::write_file(target, bytes);
    ASSERT_EQ(f.reopen(), 0);
    EXPECT_EQ(f.ids(), iota(10));
  }
}

TEST(KvornDurability, AMissingSchemaKeepsTheTableClosed) {
  Fixture f(5);
  const std::string rows_before = velq::test::read_file(f.rows);
  fs::remove(f.schema);
  EXPECT_NE(f.reopen(), 0);
  tig_gamma::Doc doc = page_doc(9, vec(9));
  EXPECT_NE(lib().add(f.table, &doc), 0);
  EXPECT_EQ(row_count(f.table, kDim), -1);
  // Rows without their schema are never paired with a new one.
  tig_gamma::TableInfo schema = page_schema(kDim);
  EXPECT_NE(lib().create(f.table, &schema), 0);
  EXPECT_FALSE(fs::exists(f.schema));
  EXPECT_EQ(velq::test::read_file(f.rows), rows_before);

  // A folder that never had a table.
  TempDir empty;
  void* table = lib().init(log_dir(empty.str(), "x").c_str(), data_dir(empty.str(), "x").c_str());
  ASSERT_NE(table, nullptr);
  EXPECT_NE(lib().load(table), 0);
  EXPECT_TRUE(fs::is_empty(data_dir(empty.str(), "x")));
}

TEST(KvornDurability, ASchemaWithoutRowsLoadsEmpty) {
  Fixture f(3);
  fs::remove(f.rows);  // killed between writing the schema and the rows header
  ASSERT_EQ(f.reopen(), 0);
  EXPECT_EQ(f.ids(), iota(0));
  f.add(0);
  ASSERT_EQ(f.reopen(), 0);
  EXPECT_EQ(f.ids(), iota(1));
}

TEST(KvornDurability, CreateTableAcceptsTheSameSchemaOnlyAndKeepsTheRows) {
  Fixture f(4);
  const std::string schema_before = velq::test::read_file(f.schema);
  struct Case {
    const char* what;
    std::function<void(tig_gamma::TableInfo&)> change;
    bool same;
  };
  const Case cases[] = {
      {"the same schema", [](auto&) {}, true},
      {"another dimension", [](auto& t) { t.vectors_info[0].dimension = kDim + 1; }, false},
      {"another column", [](auto& t) { t.fields.push_back({"extra", tig_gamma::kTypeString, false}); }, false},
      {"the columns in another order", [](auto& t) { std::swap(t.fields[0], t.fields[1]); }, false},
      {"other index parameters", [](auto& t) { t.retrieval_param = R"({"ncentroids":256,"nsubvector":16})"; }, false},
      {"another table name", [](auto& t) { t.name = "other"; }, false},
  };
  for (const bool reopened : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (reopened ? " after a reopen" : " on the open table"));
      if (reopened) {
        // A handle that has read nothing yet, as after a restart: the
        // schema on disk decides.
        TempDir other;
        const std::string copy = data_dir(other.str(), "t");
        fs::create_directories(copy);
        fs::copy(f.data, copy, fs::copy_options::recursive);
        void* fresh = lib().init(log_dir(other.str(), "t").c_str(), copy.c_str());
        tig_gamma::TableInfo info = page_schema(kDim);
        c.change(info);
        EXPECT_EQ(lib().create(fresh, &info) == 0, c.same);
        EXPECT_EQ(velq::test::read_file(fs::path(copy) / "table.schema"), schema_before);
        if (c.same) EXPECT_EQ(row_count(fresh, kDim), 4) << "the rows there are opened with it";
        continue;
      }
      tig_gamma::TableInfo info = page_schema(kDim);
      c.change(info);
      EXPECT_EQ(lib().create(f.table, &info) == 0, c.same);
      EXPECT_EQ(velq::test::read_file(f.schema), schema_before);
      EXPECT_EQ(f.ids(), iota(4));
    }
  }
}

}  // namespace
