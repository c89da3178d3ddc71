// The embedding client, the two embedding jobs and the close-hit rule,
// against a scripted embedding server and a recording engine double (or the
// real engine where its answer is the point).

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/http_client.h"
#include "kvorn_test_util.h"
#include "support/fake_http_server.h"
#include "support/temp_dir.h"
#include "vectorengine/embedding_client.h"
#include "vectorengine/embedding_jobs.h"
#include "vectorengine/embedding_vector.h"
#include "vectorengine/vector_search.h"
#include "vectorengine/vector_tables.h"

namespace {

using nlohmann::json;
using velq::test::FakeReply;
using velq::test::FakeRequest;

// Engine double that answers every call with success and keeps a copy of each added Doc in a
// static vector, so tests read back exactly what the job built; the vector outlives each test,
// which is why SetUp clears it.
struct AddRecorder {
  static inline std::vector<tig_gamma::Doc> docs;
  static inline char handle;
  // The address of a static char gives every table a non-null handle.
  static void* init(const char*, const char*) { return &handle; }
  static int create(void*, tig_gamma::TableInfo*) { return 0; }
  static int add(void*, tig_gamma::Doc* doc) {
    // A copy, so the fields can still be checked after write_to_kvorn has returned.
    docs.push_back(*doc);
    return 0;
  }
  static int search(void*, tig_gamma::Request*, tig_gamma::Response*) { return 0; }
  static int load(void*) { return 0; }
  static void pack(tig_gamma::Response*, const char*) {}
  static velq::VectorEngine engine() { return {init, create, add, search, load, pack}; }
};

FakeReply answer(std::string body, int status = 200) {
  FakeReply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

// Reply in the "/embedding" shape: an array of one object whose "embedding" holds one vector, e.g.
// count 3 gives [{"embedding":[[0.5,0.5,0.5]]}].
std::string embedding_reply(size_t count, float value = 0.5f) {
  return json::array({{{"embedding", json::array({std::vector<float>(count, value)})}}}).dump();
}
// Reply in the "/v1/embeddings" shape: {"embeddings":[v]}.
std::string v1_reply(std::vector<float> v) { return json{{"embeddings", json::array({v})}}.dump(); }

class EmbeddingJobs : public ::testing::Test {
 protected:
  void SetUp() override { AddRecorder::docs.clear(); }
  // A client on the fake server's port whose timeout is the given number of seconds; the stall
  // test passes 1 to keep itself short.
  velq::EmbeddingClient client(int seconds = 5) {
    return velq::EmbeddingClient(http, {server.port(), std::chrono::seconds(seconds)});
  }
  velq::HttpClient http;
  velq::test::FakeHttpServer server;
  velq::test::TempDir dir;
};

// One valid page must give one document whose id field repeats the key and whose scalar fields
// come in the order _id, page_no, page_content, source, with a single "embedding" vector.
TEST_F(EmbeddingJobs, PageDocumentBytesAndFieldOrder) {
  server.reply("/embedding", answer(embedding_reply(3)));
  velq::VectorTables tables((dir / "vectors").string(), AddRecorder::engine());
  ASSERT_TRUE(tables.init_vdb_engines());
  json pages = json::parse(R"([{"pageContent":"first page","metadata":{"id":5,"page_no":3,"source":"a.pdf"}}])");
  velq::write_to_kvorn(tables, client(), "pages", pages);
  ASSERT_EQ(AddRecorder::docs.size(), 1u);
  const auto& doc = AddRecorder::docs[0];
  // Id 5 as 8 bytes, lowest byte first.
  EXPECT_EQ(doc.key, std::string("\x05\0\0\0\0\0\0\0", 8));
  ASSERT_EQ(doc.table_fields.size(), 4u);
  EXPECT_EQ(doc.table_fields[0].name, "_id");
  EXPECT_EQ(doc.table_fields[0].value, doc.key);
  EXPECT_EQ(doc.table_fields[1].name, "page_no");
  // page_no is kept in 4 bytes, unlike the 8-byte id.
  EXPECT_EQ(doc.table_fields[1].value, std::string("\x03\0\0\0", 4));
  EXPECT_EQ(doc.table_fields[2].name, "page_content");
  EXPECT_EQ(doc.table_fields[2].value, "first page");
  EXPECT_EQ(doc.table_fields[2].datatype, tig_gamma::kTypeString);
  EXPECT_EQ(doc.table_fields[3].name, "source");
  EXPECT_EQ(doc.table_fields[3].value, "a.pdf");
  ASSERT_EQ(doc.vector_fields.size(), 1u);
  EXPECT_EQ(doc.vector_fields[0].name, "embedding");
  EXPECT_EQ(doc.vector_fields[0].datatype, tig_gamma::kTypeVector);
  EXPECT_EQ(doc.vector_fields[0].value, velq::float_bytes({0.5f, 0.5f, 0.5f}));  // not normalised
  ASSERT_EQ(server.requests().size(), 1u);
  // The "/embedding" request carries only the page text under "content".
  EXPECT_EQ(json::parse(server.requests()[0].body), json({{"content", "first page"}}));
  EXPECT_EQ(server.requests()[0].header("Content-Type"), "application/json");
}

// Five broken pages come before one good one: no pageContent, a number as pageContent, no
// metadata, a fractional id, and a page_no of 2^32, one past the 32-bit range.
TEST_F(EmbeddingJobs, BadPagesAreSkippedAndTheJobGoesOn) {
  server.reply("/embedding", answer(embedding_reply(4)));
  velq::VectorTables tables((dir / "vectors").string(), AddRecorder::engine());
  ASSERT_TRUE(tables.init_vdb_engines());
  json pages = json::parse(R"([
    {"metadata":{"id":1,"page_no":1,"source":"s"}},
    {"pageContent":7,"metadata":{"id":2,"page_no":1,"source":"s"}},
    {"pageContent":"no metadata"},
    {"pageContent":"float id","metadata":{"id":2.5,"page_no":1,"source":"s"}},
    {"pageContent":"big page","metadata":{"id":3,"page_no":4294967296,"source":"s"}},
    {"pageContent":"good","metadata":{"id":9,"page_no":2,"source":"s"}}])");
  testing::internal::CaptureStdout();
  velq::write_to_kvorn(tables, client(), "pages", pages);
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(AddRecorder::docs.size(), 1u);
  EXPECT_EQ(AddRecorder::docs[0].key, velq::int64_bytes(9));
  EXPECT_EQ(server.request_count("/embedding"), 1u);  // bad metadata costs no request
  size_t parse_lines = 0;
  // Counts occurrences by resuming each search one character past the last hit.
  for (size_t at = out.find("json parse exception..."); at != std::string::npos;
       at = out.find("json parse exception...", at + 1))
    ++parse_lines;
  // Three of the five bad pages are reported as parse exceptions.
  EXPECT_EQ(parse_lines, 3u) << out;
}

// Names that are empty, dot-dot or hold a slash must add no document and create no folder, neither
// inside the vectors folder nor next to it.
TEST_F(EmbeddingJobs, InvalidTableNameCreatesNothing) {
  server.reply("/embedding", answer(embedding_reply(4)));
  velq::VectorTables tables((dir / "vectors").string(), AddRecorder::engine());
  ASSERT_TRUE(tables.init_vdb_engines());
  json pages = json::parse(R"([{"pageContent":"x","metadata":{"id":1,"page_no":1,"source":"s"}}])");
  // Each name is run in turn against the same tables object.
  for (std::string name : {"../../x", "a/b", "", ".."}) velq::write_to_kvorn(tables, client(), name, pages);
  EXPECT_TRUE(AddRecorder::docs.empty());
  EXPECT_TRUE(std::filesystem::is_empty(dir / "vectors" / "default"));
  EXPECT_FALSE(std::filesystem::exists(dir / "x"));
}

// Uses the real library: a 384-value reply that the real table refuses shows up on stderr as "Add
// doc error!"; stdout is captured only to keep it quiet.
TEST_F(EmbeddingJobs, ReplyOfWrongLengthIsRefusedByTheRealTable) {
  server.reply("/embedding", answer(embedding_reply(384)));
  const auto& l = velq::test::kv::lib();
  velq::VectorTables tables((dir / "vectors").string(), velq::VectorEngine{l.init, l.create, l.add, l.search, l.load, l.pack});
  ASSERT_TRUE(tables.init_vdb_engines());
  json pages = json::parse(R"([{"pageContent":"x","metadata":{"id":1,"page_no":1,"source":"s"}}])");
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  velq::write_to_kvorn(tables, client(), "pages", pages);
  std::string err = testing::internal::GetCapturedStderr();
  testing::internal::GetCapturedStdout();
  EXPECT_NE(err.find("Add doc error!"), std::string::npos) << err;
}

// The second request answers {"data":[]}, which holds no vector, so chunk "b" fails; its id 1 is
// still used up, the documents get ids 0 and 2, and next_id ends at 3.
TEST_F(EmbeddingJobs, MyDocsIdsAdvanceForEveryChunkEvenWhenOneFails) {
  int seen = 0;
  server.handle("/v1/embeddings", [&](const FakeRequest&) {
    ++seen;
    if (seen == 2) return answer(R"({"data":[]})");
    return answer(v1_reply({3.0f, 4.0f}));
  });
  int32_t next_id = 0;
  char handle;
  velq::process_embeddings_task(AddRecorder::engine(), &handle, {"a", "b", "c"}, client(), next_id);
  EXPECT_EQ(next_id, 3);
  ASSERT_EQ(AddRecorder::docs.size(), 2u);
  EXPECT_EQ(AddRecorder::docs[0].key, velq::int32_bytes(0));
  EXPECT_EQ(AddRecorder::docs[1].key, velq::int32_bytes(2));
  EXPECT_EQ(AddRecorder::docs[1].table_fields.at(0).value, velq::int32_bytes(2));
  EXPECT_EQ(AddRecorder::docs[1].vector_fields.at(0).value, velq::float_bytes({0.6f, 0.8f}));  // normalised
  // The v1 endpoint takes the text inside an "input" list.
  EXPECT_EQ(json::parse(server.requests()[0].body), json({{"input", {"a"}}}));
  // A null table uses no id and sends nothing.
  velq::process_embeddings_task(AddRecorder::engine(), nullptr, {"d"}, client(), next_id);
  EXPECT_EQ(next_id, 3);
  EXPECT_EQ(server.requests().size(), 3u);
}

// Silence counts from the server's last byte, on both endpoints: before the
// reply starts and after its first byte.
TEST_F(EmbeddingJobs, SilentServerFailsWithinTheTimeout) {
  // stall_after of 0 stalls before any byte is sent, 1 after the first, so both waits are timed.
  for (size_t sent : {0u, 1u}) {
    FakeReply stall;
    stall.stall_after = sent;
    stall.body = embedding_reply(768);
    server.reply("/embedding", stall);
    stall.body = v1_reply(std::vector<float>(768, 0.5f));
    server.reply("/v1/embeddings", stall);
    for (bool v1 : {false, true}) {
      SCOPED_TRACE(std::to_string(sent) + (v1 ? " byte(s), /v1/embeddings" : " byte(s), /embedding"));
      const auto start = std::chrono::steady_clock::now();
      // One-second client, so a failure must come well before the 1500 ms bound below.
      velq::EmbeddingReply reply = v1 ? client(1).v1_embeddings("x") : client(1).embedding("x");
      const auto took = std::chrono::steady_clock::now() - start;
      EXPECT_FALSE(reply.vector.has_value());
      EXPECT_NE(reply.failure.find("timed out"), std::string::npos) << reply.failure;
      EXPECT_LT(took, std::chrono::milliseconds(1500));
    }
  }
}

// A reply 10 bytes over kMaxEmbeddingReplyBytes and an HTML error page must each give a non-empty
// failure.
TEST_F(EmbeddingJobs, OversizedOrUnparsableRepliesAreFailures) {
  server.reply("/embedding", answer(std::string(velq::kMaxEmbeddingReplyBytes + 10, ' ')));
  server.reply("/v1/embeddings", answer("<html>", 500));
  EXPECT_FALSE(client().embedding("x").failure.empty());
  EXPECT_FALSE(client().v1_embeddings("x").failure.empty());
}

// Only an array of one object holding a list of numeric vectors, or an object whose "embeddings"
// lists numeric vectors, yields a vector; an empty inner list yields a vector of size 0, not none.
TEST(EmbeddingReplyShapes, OnlyTheEndpointsShapeIsAVector) {
  struct Case {
    const char* body;
    bool embedding;  // "/embedding" shape, else "/v1/embeddings"
    int count;       // -1: no vector
  } cases[] = {
      {R"([{"embedding":[[1,2,3]]}])", true, 3},
      {R"([{"embedding":[[]]}])", true, 0},
      {R"([{"embedding":[]}])", true, -1},
      {R"([{"embedding":[1,2]}])", true, -1},
      {R"([{"embedding":[[1,"2"]]}])", true, -1},
      {R"({"embedding":[[1]]})", true, -1},
      {R"([])", true, -1},
      {R"({"embeddings":[[1,2]]})", false, 2},
      {R"({"embeddings":[]})", false, -1},
      {R"({"embeddings":[[true]]})", false, -1},
      {R"([{"embeddings":[[1]]}])", false, -1},
  };
  for (const auto& c : cases) {
    json body = json::parse(c.body);
    auto v = c.embedding ? velq::vector_of_embedding_reply(body) : velq::vector_of_v1_embeddings_reply(body);
    // -1 stands for no vector.
    EXPECT_EQ(v ? static_cast<int>(v->size()) : -1, c.count) << c.body;
  }
}

TEST(EmbeddingVector, NormalizeFast) {
  float v[] = {3.0f, 4.0f};
  velq::normalizeFast(v, 2);
  EXPECT_FLOAT_EQ(v[0], 0.6f);
  EXPECT_FLOAT_EQ(v[1], 0.8f);
  float zero[] = {0.0f, 0.0f};
  // A zero vector stays zero rather than being divided by its length.
  velq::normalizeFast(zero, 2);
  EXPECT_EQ(zero[0], 0.0f);
  EXPECT_EQ(zero[1], 0.0f);
  // Sentence punctuation does not split this text: it comes back whole, and an empty text gives
  // one empty piece.
  EXPECT_EQ(velq::splitTextBySentence("One. Two! Three?"), std::vector<std::string>{"One. Two! Three?"});
  EXPECT_EQ(velq::splitTextBySentence(""), std::vector<std::string>{""});
}

// A hit counts from score 0.7 upward, so 0.69 drops out; "x" is not a number and gives no id; the
// rest keep their input order: 4, 9, 12.
TEST(CloseMyDocsHits, ScoresFromPointSevenCount) {
  auto hit = [](double score, std::string id) {
    tig_gamma::ResultItem item;
    item.score = score;
    item.names = {"_id"};
    item.values = {std::move(id)};
    return item;
  };
  std::vector<tig_gamma::ResultItem> hits = {hit(0.95, "4"), hit(0.7, "9"), hit(0.69, "1"), hit(0.8, "x"),
                                             hit(0.75, "12")};
  EXPECT_EQ(velq::close_mydocs_ids(hits), (std::vector<int32_t>{4, 9, 12}));
}

}  // namespace
