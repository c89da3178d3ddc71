// The registry of open vector tables over the real engine, and over a
// recording double where the calls themselves are the point.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kvorn_test_util.h"
#include "support/temp_dir.h"
#include "vectorengine/table_schemas.h"
#include "vectorengine/vector_tables.h"

namespace {

namespace fs = std::filesystem;
using velq::VectorEngine;
using velq::VectorTables;

// Builds a VectorEngine from the entry points that lib() loads. lib() throws std::runtime_error
// when the library or an entry point is missing, so tests that use this need the built library.
// The slots go in the order init, create, add, search, load, pack, the same order Recorder::engine
// uses.
VectorEngine real_engine() {
  const auto& l = velq::test::kv::lib();
  return {l.init, l.create, l.add, l.search, l.load, l.pack};
}

// Records InitV2 paths; hands out fake handles; CreateTableV2 and
// LoadFromLocalV2 answer as told.
struct Recorder {
  // The engine holds plain function pointers, which can carry no per-object state, so the recorder
  // keeps its state in static members. SetUp calls reset so that each test starts with nothing
  // recorded and every call succeeding.
  static inline std::vector<std::string> init_logs;
  static inline std::vector<tig_gamma::TableInfo> created;
  static inline bool init_fails = false;
  static inline int create_rc = 0;
  static inline int load_rc = 0;
  // Addresses inside this array serve as distinct fake table handles; the shown code never reads
  // through them.
  static inline char handles[16];
  static void reset() {
    init_logs.clear();
    created.clear();
    init_fails = false;
    create_rc = 0;
    load_rc = 0;
  }
  // The log path is recorded even when init fails, so tests still see the attempt. The handle
  // index is the number of inits so far modulo 16: the first init returns &handles[1], the second
  // &handles[2], and the handles repeat after 16 opens.
  static void* init(const char* log, const char* data) {
    init_logs.push_back(log);
    if (init_fails) return nullptr;
    return &handles[init_logs.size() % 16];
  }
  // Copies the schema so that tests can inspect its columns and parameters after the call.
  static int create(void*, tig_gamma::TableInfo* info) {
    created.push_back(*info);
    return create_rc;
  }
  static int add(void*, tig_gamma::Doc*) { return 0; }
  static int search(void*, tig_gamma::Request*, tig_gamma::Response*) { return 0; }
  static int load(void*) { return load_rc; }
  static void pack(tig_gamma::Response*, const char*) {}
  static VectorEngine engine() { return {init, create, add, search, load, pack}; }
};

// Each test gets a fresh TempDir. vectors() is the root handed to VectorTables, and each table
// lives in root/default/name.
class VectorTablesTest : public ::testing::Test {
 protected:
  void SetUp() override { Recorder::reset(); }
  std::string vectors() const { return (dir / "vectors").string(); }
  std::string table_dir(const std::string& name) const { return vectors() + "/default/" + name; }
  velq::test::TempDir dir;
};

// Returns the permission bits, such as 0700, or -1 when stat fails, so a missing path never
// matches an expected mode.
int mode_of(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}

// A root that does not exist yet gets both folders created with mode 0700, and since there are no
// table folders, InitV2 is never called.
TEST_F(VectorTablesTest, FreshRootMakesPrivateFoldersAndOpensNothing) {
  VectorTables tables(vectors(), Recorder::engine());
  EXPECT_TRUE(tables.init_vdb_engines());
  EXPECT_EQ(mode_of(vectors()), 0700);
  EXPECT_EQ(mode_of(vectors() + "/default"), 0700);
  EXPECT_TRUE(Recorder::init_logs.empty());
}

// The folders are created zeta first, yet they are opened alpha first, so opening follows sorted
// name order. The regular file and the symlink to a folder are both skipped. Each InitV2 gets the
// table folder plus "/log" as its log path.
TEST_F(VectorTablesTest, OpensTableFoldersInNameOrderAndIgnoresFiles) {
  fs::create_directories(table_dir("zeta"));
  fs::create_directories(table_dir("alpha"));
  velq::test::write_file(table_dir("notes.txt"), "x");
  fs::create_directory_symlink(table_dir("alpha"), table_dir("link"));
  VectorTables tables(vectors(), Recorder::engine());
  ASSERT_TRUE(tables.init_vdb_engines());
  EXPECT_EQ(Recorder::init_logs, (std::vector<std::string>{table_dir("alpha") + "/log", table_dir("zeta") + "/log"}));
  EXPECT_NE(tables.find("alpha"), nullptr);
  EXPECT_EQ(tables.find("notes.txt"), nullptr);
  EXPECT_EQ(tables.find("link"), nullptr);
  // A second opening opens nothing twice.
  ASSERT_TRUE(tables.init_vdb_engines());
  // Still two after the second call, because tables that are already open are skipped.
  EXPECT_EQ(Recorder::init_logs.size(), 2u);
}

// Uses the real engine, because only its LoadFromLocalV2 judges the stored schema. The failure is
// printed on stdout, but the handle stays registered.
TEST_F(VectorTablesTest, FailedLoadIsLoggedAndTheTableStaysSearchable) {
  // A table whose stored schema is damaged: the real engine refuses to load it.
  velq::test::write_file(table_dir("broken") + "/data/table.schema", "KVSCHEMA garbage");
  VectorTables tables(vectors(), real_engine());
  testing::internal::CaptureStdout();
  ASSERT_TRUE(tables.init_vdb_engines());
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Load vdb table broken failed!\n"), std::string::npos) << out;
  EXPECT_NE(tables.find("broken"), nullptr);
}

// A folder that exists on disk but was not opened by init_vdb_engines is not reused. Creation
// prints "create dir ... error!" on stderr and registers nothing.
TEST_F(VectorTablesTest, CreatingOverAnUnopenedFolderFails) {
  VectorTables tables(vectors(), real_engine());
  ASSERT_TRUE(tables.init_vdb_engines());
  fs::create_directories(table_dir("pages"));
  testing::internal::CaptureStderr();
  EXPECT_EQ(tables.find_or_create_page_table("pages"), nullptr);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("create dir " + table_dir("pages") + " error!"), std::string::npos) << err;
  EXPECT_EQ(tables.find("pages"), nullptr);
}

// Without the default folder, the mydocs init returns null and prints nothing, while
// init_single_vdb_engine prints "<root>/default not created!". Neither reaches InitV2.
TEST_F(VectorTablesTest, MissingDefaultFolder) {
  VectorTables tables(vectors(), Recorder::engine());
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_EQ(tables.init_mydocs_vdb_engine(velq::kMyDocsVecDB), nullptr);
  std::string quiet = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
  EXPECT_EQ(quiet, "");
  testing::internal::CaptureStdout();
  EXPECT_EQ(tables.init_single_vdb_engine("pages"), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), vectors() + "/default not created!\n");
  EXPECT_TRUE(Recorder::init_logs.empty());
}

// created[0] is the page table and created[1] the mydocs table, by call order. The repeated
// find_or_create_page_table returns the same handle without a third CreateTableV2. The vector
// checks cover the first vector entry only.
TEST_F(VectorTablesTest, CreatesPrivateFolderWithTheSchemaOfItsKind) {
  VectorTables tables(vectors(), Recorder::engine());
  ASSERT_TRUE(tables.init_vdb_engines());
  void* page = tables.find_or_create_page_table("pages");
  void* mine = tables.find_or_create_mydocs(velq::kMyDocsVecDB);
  ASSERT_NE(page, nullptr);
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(tables.find_or_create_page_table("pages"), page);  // found, not made again
  EXPECT_EQ(mode_of(table_dir("pages")), 0700);
  ASSERT_EQ(Recorder::created.size(), 2u);
  std::vector<std::string> page_columns, mine_columns;
  for (const auto& f : Recorder::created[0].fields) page_columns.push_back(f.name);
  for (const auto& f : Recorder::created[1].fields) mine_columns.push_back(f.name);
  EXPECT_EQ(page_columns, (std::vector<std::string>{"_id", "page_content", "page_no", "source"}));
  EXPECT_EQ(mine_columns, (std::vector<std::string>{"_id"}));
  const auto& v = Recorder::created[0].vectors_info.at(0);
  EXPECT_EQ(v.dimension, 768);
  EXPECT_EQ(v.store_param, R"({"cache_size":2000})");
  EXPECT_EQ(Recorder::created[0].retrieval_param, R"({"ncentroids":256, "nsubvector":16})");
}

// Covers two failure paths, and each must remove the folder: InitV2 returning null, and
// CreateTableV2 returning nonzero (here 1) after the engine has printed its init success line.
TEST_F(VectorTablesTest, RefusedTableLeavesNoFolder) {
  VectorTables tables(vectors(), Recorder::engine());
  ASSERT_TRUE(tables.init_vdb_engines());
  Recorder::init_fails = true;
  EXPECT_EQ(tables.find_or_create_mydocs(velq::kMyDocsVecDB), nullptr);
  EXPECT_FALSE(fs::exists(table_dir(velq::kMyDocsVecDB)));
  Recorder::init_fails = false;
  Recorder::create_rc = 1;
  testing::internal::CaptureStdout();
  EXPECT_EQ(tables.find_or_create_page_table("pages"), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "vdb engine init successfully!\nCreateTableV2Func failed!\n");
  EXPECT_FALSE(fs::exists(table_dir("pages")));
  // The next attempt is not blocked by a leftover folder.
  Recorder::create_rc = 0;
  EXPECT_NE(tables.find_or_create_page_table("pages"), nullptr);
}

// With any slot null (here pack), engine() is empty. init_vdb_engines still returns true but opens
// nothing, so the existing alpha folder is not found and no InitV2 call is made.
TEST_F(VectorTablesTest, IncompleteEngineCountsAsMissing) {
  fs::create_directories(table_dir("alpha"));
  VectorEngine partial = Recorder::engine();
  partial.pack = nullptr;
  VectorTables tables(vectors(), partial);
  EXPECT_FALSE(tables.engine().has_value());
  EXPECT_TRUE(tables.init_vdb_engines());
  EXPECT_EQ(tables.find("alpha"), nullptr);
  EXPECT_EQ(tables.find_or_create_page_table("pages"), nullptr);
  EXPECT_TRUE(Recorder::init_logs.empty());
}

// Accepted here: letters, digits, dot, dash and underscore, up to 64 characters. Rejected: empty,
// "." and "..", slashes, 65 characters, a space, an embedded NUL (hence the explicit length 3) and
// non-ASCII.
TEST(TableNames, OnlyPlainFolderNamesAreTables) {
  struct Case {
    std::string name;
    bool valid;
  } cases[] = {{"pages", true},        {"a.b-c_D9", true},    {std::string(64, 'k'), true},
               {"", false},            {".", false},          {"..", false},
               {"../../x", false},     {"a/b", false},        {std::string(65, 'k'), false},
               {"sp ace", false},      {std::string("a\0b", 3), false}, {"ü", false}};
  // Streams the name on failure so that the failing case can be identified.
  for (const auto& c : cases) EXPECT_EQ(velq::is_valid_table_name(c.name), c.valid) << c.name;
}

}  // namespace
