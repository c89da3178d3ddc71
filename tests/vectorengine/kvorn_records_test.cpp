// The records as the service sends them: schemas, documents, searches and
// packing; what is refused, and that a refusal changes nothing.

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <functional>
#include <limits>

#include "kvorn_test_util.h"
#include "platform/file_system.h"
#include "support/temp_dir.h"

namespace {

using namespace velq::test::kv;
using velq::test::TempDir;
namespace fs = std::filesystem;

constexpr double kAll = std::numeric_limits<double>::max();
constexpr double kNone = std::numeric_limits<double>::lowest();

std::vector<float> unit(size_t dimension, size_t axis) {
  std::vector<float> v(dimension, 0.0f);
  v[axis % dimension] = 1.0f;
  return v;
}

// Init must create both folders together with every missing parent, each with mode 0700 (the
// intermediate "c/d" is checked too), and must not put anything in the data folder yet.
TEST(KvornInit, CreatesBothFoldersPrivateWithParents) {
  TempDir dir;
  const std::string log = dir.str() + "/a/b/log";
  const std::string data = dir.str() + "/c/d/data";
  // Init answers with a table handle, and nullptr means it refused.
  ASSERT_NE(lib().init(log.c_str(), data.c_str()), nullptr);
  EXPECT_EQ(velq::platform::mode_of(log), 0700);
  EXPECT_EQ(velq::platform::mode_of(data), 0700);
  EXPECT_EQ(velq::platform::mode_of(dir.str() + "/c/d"), 0700);
  // Nothing is read or written yet.
  EXPECT_TRUE(fs::is_empty(data));
}

// Each call gives init one unusable path (null, empty, or one beneath a regular file) and must get
// nullptr back, whichever of the two arguments is the bad one.
TEST(KvornInit, RefusesWhatItCannotUse) {
  TempDir dir;
  velq::test::write_file(dir / "file", "x");
  const std::string ok = dir.str() + "/ok";
  // The parent of this path is a regular file, so no directory can be created at it.
  const std::string under_file = (dir / "file").string() + "/data";
  EXPECT_EQ(lib().init(nullptr, ok.c_str()), nullptr);
  EXPECT_EQ(lib().init(ok.c_str(), nullptr), nullptr);
  EXPECT_EQ(lib().init("", ok.c_str()), nullptr);
  EXPECT_EQ(lib().init(ok.c_str(), under_file.c_str()), nullptr);
  EXPECT_EQ(lib().init(under_file.c_str(), ok.c_str()), nullptr);
}

// Create, add, search and load must each return nonzero when given a null handle or a null record;
// the results of the two pack calls aren't checked, so those calls only have to return.
TEST(KvornInit, NullHandlesAndRecordsAreRefused) {
  tig_gamma::TableInfo info = page_schema(3);
  tig_gamma::Doc doc = page_doc(1, {1, 0, 0});
  tig_gamma::Request req = request({1, 0, 0}, 1, kNone, kAll, "L2");
  tig_gamma::Response response;
  EXPECT_NE(lib().create(nullptr, &info), 0);
  EXPECT_NE(lib().add(nullptr, &doc), 0);
  EXPECT_NE(lib().search(nullptr, &req, &response), 0);
  EXPECT_NE(lib().load(nullptr), 0);
  lib().pack(nullptr, "_id");
  lib().pack(&response, nullptr);
  TempDir dir;
  // A real table here means only the record argument is null in the calls below.
  void* table = create_table(dir.str(), "t", page_schema(3));
  EXPECT_NE(lib().create(table, nullptr), 0);
  EXPECT_NE(lib().add(table, nullptr), 0);
  EXPECT_NE(lib().search(table, nullptr, &response), 0);
  EXPECT_NE(lib().search(table, &req, nullptr), 0);
}

// Each case edits a fresh page schema of dimension 8 and states whether create accepts it; a
// refused schema must leave the table's data folder empty.
TEST(KvornSchema, ChecksEveryRuleOfTheSchema) {
  struct Case {
    const char* what;
    std::function<void(tig_gamma::TableInfo&)> change;
    bool accepted;
  };
  // Dimensions 1 and 4096 are accepted while 0, 4097 and a negative value are refused. The field
  // indices follow page_schema's order (_id, page_content, page_no, source), so fields[1] is
  // page_content, fields[2] is page_no and fields[3] is source.
  const Case cases[] = {
      {"the page schema", [](auto&) {}, true},
      {"no scalar columns", [](auto& t) { t.fields.clear(); }, true},
      {"dimension 1", [](auto& t) { t.vectors_info[0].dimension = 1; }, true},
      {"dimension 4096", [](auto& t) { t.vectors_info[0].dimension = 4096; }, true},
      {"dimension 0", [](auto& t) { t.vectors_info[0].dimension = 0; }, false},
      {"dimension 4097", [](auto& t) { t.vectors_info[0].dimension = 4097; }, false},
      {"dimension -768", [](auto& t) { t.vectors_info[0].dimension = -768; }, false},
      {"no vector column", [](auto& t) { t.vectors_info.clear(); }, false},
      {"two vector columns",
       [](auto& t) {
         // The copy is renamed so the refusal comes from there being two vector columns, not from
         // a repeated name.
         t.vectors_info.push_back(t.vectors_info[0]);
         t.vectors_info[1].name = "other";
       },
       false},
      {"vector of type 5", [](auto& t) { t.vectors_info[0].data_type = tig_gamma::kTypeVector; }, false},
      {"scalar of type 2", [](auto& t) { t.fields[1].data_type = tig_gamma::kTypeFloat; }, false},
      {"scalar of type 1", [](auto& t) { t.fields[1].data_type = 1; }, false},
      {"two columns named _id", [](auto& t) { t.fields[2].name = "_id"; }, false},
      {"a scalar named like the vector", [](auto& t) { t.fields[3].name = "embedding"; }, false},
      {"an empty scalar name", [](auto& t) { t.fields[0].name.clear(); }, false},
      {"an empty vector name", [](auto& t) { t.vectors_info[0].name.clear(); }, false},
  };
  TempDir dir;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own folders, t0, t1 and so on, so a file one case leaves behind cannot
    // fail another case's emptiness check.
    tig_gamma::TableInfo info = page_schema(8);
    c.change(info);
    const std::string name = "t" + std::to_string(n++);
    // Init is called directly, not through create_table, because create_table throws when create
    // refuses, and here a refusal is an expected outcome.
    void* table = lib().init(log_dir(dir.str(), name).c_str(), data_dir(dir.str(), name).c_str());
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(lib().create(table, &info) == 0, c.accepted);
    // A refused schema leaves no file behind.
    if (!c.accepted) EXPECT_TRUE(fs::is_empty(data_dir(dir.str(), name)));
  }
}

// A table that has been initialised but never given a schema must refuse both add and search,
// write nothing to its data folder, and say why in its log.
TEST(KvornRecords, AnAdditionOrSearchBeforeAnySchemaIsRefused) {
  TempDir dir;
  void* table = lib().init(log_dir(dir.str(), "t").c_str(), data_dir(dir.str(), "t").c_str());
  ASSERT_NE(table, nullptr);
  tig_gamma::Doc doc = page_doc(1, unit(768, 0));
  EXPECT_NE(lib().add(table, &doc), 0);
  // The refused search must report return code 1 exactly, not just any nonzero value.
  EXPECT_EQ(search(table, request(unit(768, 0), 1, kNone, kAll, "L2")).rc, 1);
  EXPECT_TRUE(fs::is_empty(data_dir(dir.str(), "t")));
  // The refusal is explained in the engine's own log.
  const std::string log = velq::test::read_file(log_dir(dir.str(), "t") + "/kvorn.log");
  EXPECT_NE(log.find("AddDocV2 refused: the table is not open"), std::string::npos) << log;
}

// Integer fields are read by their byte length, four bytes as int32 and eight as int64, whatever
// the column, and packed back as signed decimal text. The eight bytes in the last case are the
// host-order layout that int64_bytes(4294967295) would produce on a little-endian machine.
TEST(KvornRecords, IntegersComeBackAsDecimalTextByTheirByteLength) {
  TempDir dir;
  void* table = create_table(dir.str(), "t", page_schema(4));
  struct Case {
    std::string id_bytes;
    std::string page_bytes;
    const char* id_text;
    const char* page_text;
  };
  const Case cases[] = {
      {int64_bytes(5), int32_bytes(3), "5", "3"},
      {int64_bytes(0), int32_bytes(0), "0", "0"},
      {int64_bytes(-1), int32_bytes(-1), "-1", "-1"},
      {int64_bytes(INT64_MAX), int32_bytes(INT32_MAX), "9223372036854775807", "2147483647"},
      {int64_bytes(INT64_MIN), int32_bytes(INT32_MIN), "-9223372036854775808", "-2147483648"},
      // Four bytes in "_id" (the my-docs tables' form) and eight in "page_no".
      {int32_bytes(-7), int64_bytes(4294967296), "-7", "4294967296"},
      // 0xFFFFFFFF read as int32, not as an unsigned or a widened value.
      {std::string(4, '\xff'), std::string("\xff\xff\xff\xff\0\0\0\0", 8), "-1", "4294967295"},
  };
  // Each row uses its id bytes as the key and the same unit vector, so every row scores
  // identically.
  for (size_t i = 0; i < std::size(cases); ++i) {
    tig_gamma::Doc doc;
    doc.key = cases[i].id_bytes;
    doc.AddField(field("_id", cases[i].id_bytes, tig_gamma::kTypeInteger));
    doc.AddField(field("page_no", cases[i].page_bytes, tig_gamma::kTypeInteger));
    doc.AddField(field("embedding", float_bytes(unit(4, 0)), tig_gamma::kTypeVector));
    ASSERT_EQ(lib().add(table, &doc), 0);
  }
  // All rows score the same: they come back in insertion order.
  const Answer got = search(table, request(unit(4, 0), 100, kNone, kAll, "InnerProduct"), "_id:page_no");
  ASSERT_EQ(got.rc, 0);
  ASSERT_EQ(got.hits.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(got.hits[i].get("_id"), cases[i].id_text) << "row " << i;
    EXPECT_EQ(got.hits[i].get("page_no"), cases[i].page_text) << "row " << i;
  }
}

// Packing returns the listed fields in the list's order. It skips names the document lacks or the
// schema doesn't have, ignores empty segments between colons, and matches names by exact case.
TEST(KvornRecords, PackingKeepsAndOrdersTheListedFields) {
  TempDir dir;
  void* table = create_table(dir.str(), "t", page_schema(4));
  // The explicit length of 22 keeps the bytes after the embedded NUL, including the two-byte UTF-8
  // character at the end; the final check shows the text comes back byte for byte.
  const std::string text("page\0with a NUL and \xc3\xa9", 22);
  tig_gamma::Doc full = page_doc(7, unit(4, 0), text, 3, "file.pdf");
  ASSERT_EQ(lib().add(table, &full), 0);
  // A document without "source": the packed hit simply lacks it.
  tig_gamma::Doc partial;
  partial.key = int64_bytes(8);
  partial.AddField(field("_id", int64_bytes(8), tig_gamma::kTypeInteger));
  partial.AddField(field("embedding", float_bytes(unit(4, 1)), tig_gamma::kTypeVector));
  ASSERT_EQ(lib().add(table, &partial), 0);

  using Names = std::vector<std::string>;
  struct Case {
    const char* list;
    Names full_names;
    Names partial_names;
  };
  const Case cases[] = {
      {"page_no:page_content:source", {"page_no", "page_content", "source"}, {}},
      {"_id", {"_id"}, {"_id"}},
      {"source:_id", {"source", "_id"}, {"_id"}},
      {"source:nothing:_id", {"source", "_id"}, {"_id"}},
      {"", {}, {}},
      {"::_id::", {"_id"}, {"_id"}},
      {"ID", {}, {}},  // names are exact
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    // Under L2 with query (1,0,0,0), the full document is at distance 0 and the partial one at
    // squared distance 2, so hits[0] is always the full document.
    const Answer got = search(table, request(unit(4, 0), 10, kNone, kAll, "L2"), c.list);
    ASSERT_EQ(got.rc, 0);
    ASSERT_EQ(got.hits.size(), 2u);
    EXPECT_EQ(got.hits[0].names, c.full_names);
    EXPECT_EQ(got.hits[1].names, c.partial_names);
    EXPECT_EQ(got.hits[0].names.size(), got.hits[0].values.size());
  }
  // With top n 1 only the full document comes back, and its page_no 3 and _id 7 come back as
  // decimal text in the listed order.
  const Answer got = search(table, request(unit(4, 0), 1, kNone, kAll, "L2"), "page_content:source:page_no:_id");
  ASSERT_EQ(got.hits.size(), 1u);
  EXPECT_EQ(got.hits[0].values, (Names{text, "file.pdf", "3", "7"}));
}

// The my-docs schema has only _id and the embedding. Unknown fields, including an extra vector,
// are dropped rather than refused. Two documents with the same key 42 both count toward the total,
// and packing "color" yields nothing because it was never stored.
TEST(KvornRecords, UnknownFieldsAreIgnoredAndDuplicateKeysKept) {
  TempDir dir;
  void* table = create_table(dir.str(), "t", mydocs_schema(4));
  for (int copy = 0; copy < 2; ++copy) {
    tig_gamma::Doc doc;
    doc.key = int32_bytes(42);
    doc.AddField(field("_id", int32_bytes(42), tig_gamma::kTypeInteger));
    doc.AddField(field("color", "blue", tig_gamma::kTypeString));
    doc.AddField(field("extra_vector", float_bytes(unit(9, 0)), tig_gamma::kTypeVector));
    doc.AddField(field("embedding", float_bytes(unit(4, 0)), tig_gamma::kTypeVector));
    ASSERT_EQ(lib().add(table, &doc), 0);
  }
  const Answer got = search(table, request(unit(4, 0), 10, kNone, kAll, "InnerProduct"), "_id:color");
  ASSERT_EQ(got.rc, 0);
  EXPECT_EQ(got.total, 2);
  ASSERT_EQ(got.hits.size(), 2u);
  for (const Hit& h : got.hits) EXPECT_EQ(h.names, std::vector<std::string>{"_id"});
}

// Each case corrupts a valid 768-float page document: wrong vector length or type, a NaN or
// infinity, an integer that isn't 4 or 8 bytes, mismatched column types, empty names or a repeated
// column. Add must refuse it, the row count must stay at 1, and table.rows must keep its size.
TEST(KvornRecords, HostileDocumentsAreRefusedAndChangeNothing) {
  struct Case {
    const char* what;
    std::function<void(tig_gamma::Doc&)> change;
  };
  // Both helpers are used only on documents built by page_doc, so the vector and the named scalars
  // exist; at() and the throw catch a missing one.
  auto vector_of = [](tig_gamma::Doc& d) -> tig_gamma::Field& { return d.vector_fields.at(0); };
  auto scalar = [](tig_gamma::Doc& d, const char* name) -> tig_gamma::Field& {
    for (auto& f : d.table_fields)
      if (f.name == name) return f;
    throw std::runtime_error("no field");
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {"a 384-float vector", [&](auto& d) { vector_of(d).value = float_bytes(std::vector<float>(384, 0.1f)); }},
      {"a 769-float vector", [&](auto& d) { vector_of(d).value = float_bytes(std::vector<float>(769, 0.1f)); }},
      {"one byte short", [&](auto& d) { vector_of(d).value.pop_back(); }},
      {"an empty vector", [&](auto& d) { vector_of(d).value.clear(); }},
      {"no vector", [](auto& d) { d.vector_fields.clear(); }},
      {"two vectors", [&](auto& d) { d.vector_fields.push_back(vector_of(d)); }},
      {"a vector of type 2", [&](auto& d) { vector_of(d).datatype = tig_gamma::kTypeFloat; }},
      {"a vector with an empty name", [&](auto& d) { d.vector_fields.push_back(field("", "", 5)); }},
      {"a NaN in the vector",
       [&](auto& d) { vector_of(d).value = float_bytes([&] { std::vector<float> v(768, 0.0f); v[5] = nan; return v; }()); }},
      {"an infinity in the vector",
       [&](auto& d) {
         vector_of(d).value = float_bytes(std::vector<float>(768, std::numeric_limits<float>::infinity()));
       }},
      {"a field with an empty name", [](auto& d) { d.table_fields.push_back(field("", "x", 4)); }},
      {"an integer of 3 bytes", [&](auto& d) { scalar(d, "page_no").value = "\1\2\3"; }},
      {"an integer of 0 bytes", [&](auto& d) { scalar(d, "_id").value.clear(); }},
      {"an integer of 16 bytes", [&](auto& d) { scalar(d, "_id").value = std::string(16, '\1'); }},
      {"text given to an integer column", [&](auto& d) { scalar(d, "page_no").datatype = tig_gamma::kTypeString; }},
      {"an integer given to a text column", [&](auto& d) { scalar(d, "source").datatype = tig_gamma::kTypeInteger; }},
      {"a column given twice", [&](auto& d) { d.table_fields.push_back(scalar(d, "source")); }},
  };
  TempDir dir;
  void* table = create_table(dir.str(), "t", page_schema(768));
  tig_gamma::Doc good = page_doc(1, unit(768, 0));
  ASSERT_EQ(lib().add(table, &good), 0);
  // The size of table.rows is the on-disk evidence that a refused document wrote nothing.
  const auto rows_file = fs::path(data_dir(dir.str(), "t")) / "table.rows";
  const auto size_before = fs::file_size(rows_file);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tig_gamma::Doc doc = page_doc(2, unit(768, 1));
    c.change(doc);
    EXPECT_NE(lib().add(table, &doc), 0);
    // row_count searches with top n 0 and the widest window, so it counts every stored row.
    EXPECT_EQ(row_count(table, 768), 1);
    EXPECT_EQ(fs::file_size(rows_file), size_before);
  }
}

// Each case breaks one part of an otherwise valid search, and search must return nonzero. The
// parts covered are the clause count, the query length and column, NaN in the query or a bound, a
// top n above 2^20, and metric parameters that aren't JSON naming "L2" or "InnerProduct" exactly
// as text.
TEST(KvornRecords, HostileSearchesAreRefused) {
  struct Case {
    const char* what;
    std::function<void(tig_gamma::Request&)> change;
  };
  const Case cases[] = {
      {"no clause", [](auto& r) { r.vec_fields.clear(); }},
      {"two clauses", [](auto& r) { r.vec_fields.push_back(r.vec_fields[0]); }},
      {"a 384-float query", [](auto& r) { r.vec_fields[0].value = float_bytes(std::vector<float>(384, 0.1f)); }},
      {"one byte more", [](auto& r) { r.vec_fields[0].value.push_back('\0'); }},
      {"another column", [](auto& r) { r.vec_fields[0].name = "vector"; }},
      {"a NaN query",
       [](auto& r) { r.vec_fields[0].value = float_bytes(std::vector<float>(768, std::nanf(""))); }},
      {"a NaN bound", [](auto& r) { r.vec_fields[0].min_score = std::nan(""); }},
      {"top n INT_MAX", [](auto& r) { r.topn = INT_MAX; }},
      {"top n 2^20 + 1", [](auto& r) { r.topn = (1 << 20) + 1; }},
      {"metric Cosine", [](auto& r) { r.retrieval_params = R"({"metric_type":"Cosine"})"; }},
      {"metric in lower case", [](auto& r) { r.retrieval_params = R"({"metric_type":"l2"})"; }},
      {"no metric", [](auto& r) { r.retrieval_params = "{}"; }},
      {"a metric that is not text", [](auto& r) { r.retrieval_params = R"({"metric_type":2})"; }},
      {"parameters that are not JSON", [](auto& r) { r.retrieval_params = R"({"metric_type":"L2")"; }},
      {"empty parameters", [](auto& r) { r.retrieval_params.clear(); }},
  };
  TempDir dir;
  void* table = create_table(dir.str(), "t", page_schema(768));
  tig_gamma::Doc good = page_doc(1, unit(768, 0));
  ASSERT_EQ(lib().add(table, &good), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tig_gamma::Request req = request(unit(768, 0), 10, kNone, kAll, "L2");
    c.change(req);
    tig_gamma::Response response;
    EXPECT_NE(lib().search(table, &req, &response), 0);
  }
  // Negative top n counts but lists nothing; the largest allowed top n works.
  for (int32_t topn : {-5, 0, 1 << 20}) {
    const Answer got = search(table, request(unit(768, 0), topn, kNone, kAll, "L2"));
    ASSERT_EQ(got.rc, 0) << topn;
    EXPECT_EQ(got.total, 1);
    EXPECT_EQ(got.hits.size(), topn > 0 ? 1u : 0u);
  }
}

// The response already holds three results before the search; afterwards it must hold exactly one.
// The document has no key set, and add still accepts it.
TEST(KvornRecords, ASearchReplacesWhatTheResponseHeld) {
  TempDir dir;
  void* table = create_table(dir.str(), "t", mydocs_schema(4));
  tig_gamma::Doc doc;
  doc.AddField(field("_id", int32_bytes(1), tig_gamma::kTypeInteger));
  doc.AddField(field("embedding", float_bytes(unit(4, 0)), tig_gamma::kTypeVector));
  ASSERT_EQ(lib().add(table, &doc), 0);
  tig_gamma::Response response;
  response.results.resize(3);
  tig_gamma::Request req = request(unit(4, 0), 5, 0.0, 1.0, "InnerProduct");
  ASSERT_EQ(lib().search(table, &req, &response), 0);
  ASSERT_EQ(response.results.size(), 1u);
  EXPECT_EQ(response.results[0].total, 1);
  ASSERT_EQ(response.results[0].result_items.size(), 1u);
  // The inner product of identical unit vectors is 1.0, which lies inside the window [0, 1].
  EXPECT_DOUBLE_EQ(response.results[0].result_items[0].score, 1.0);
}

}  // namespace
