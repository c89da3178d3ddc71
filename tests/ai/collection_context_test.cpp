// The collection task's context: the vector side through injected doubles,
// the library search recorded.

#include "ai/collection_context.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

namespace {

using nlohmann::json;
using namespace velq::ai;

// Test double for QueryEmbedder: `up` is what ready() reports, `length` sets how many numbers
// embed() returns so a case can hand back a wrongly sized vector, `fail` makes embed() throw, and
// `calls` counts every embed() call, including ones that throw.
class FakeEmbedder : public QueryEmbedder {
 public:
  bool up = true;
  size_t length = kQueryVectorLength;
  bool fail = false;
  int calls = 0;
  bool ready() const override { return up; }
  std::vector<float> embed(const std::string&) override {
    ++calls;
    if (fail) throw std::runtime_error("embedding server went away");
    return std::vector<float>(length, 0.5f);
  }
};

// Test double for VectorSearch: it records the topN it was asked for and returns `hits` unless
// `fail` is set. It also checks that the query has kQueryVectorLength numbers, so a wrongly sized
// vector that reached it would fail the test.
class FakeVectors : public VectorSearch {
 public:
  bool open = true;
  bool fail = false;
  std::vector<VectorHit> hits;
  int calls = 0;
  int32_t top_n = 0;
  bool ready() const override { return open; }
  std::vector<VectorHit> search(const std::vector<float>& query, int32_t topN) override {
    ++calls;
    top_n = topN;
    EXPECT_EQ(query.size(), kQueryVectorLength);
    if (fail) throw std::runtime_error("search failed");
    return hits;
  }
};

// One recorded call of the library search, holding its five arguments in the order they are
// passed.
struct LibraryCall {
  std::string query;
  int32_t top_k = 0;
  std::vector<int32_t> vector_ids;
  double min_should_match = 0;
  Searcher::Filters filters;
};

struct Recorder {
  std::vector<LibraryCall> calls;
  json result = json::array();
  // The returned lambda captures this, so the Recorder must outlive any CollectionSearch holding
  // it. Each call appends its arguments to `calls` and answers with whatever `result` holds at
  // that moment.
  LibrarySearch fn() {
    return [this](const std::string& q, int32_t k, const std::vector<int32_t>& ids, double msm,
                  const Searcher::Filters& f) {
      calls.push_back({q, k, ids, msm, f});
      return result;
    };
  }
};

// Hits are kept at a score of 0.7 or more and dropped below it (0.69), and the kept ids stay in
// hit order (12 before 3) rather than being sorted.
TEST(CollectionContext, VectorHitsAtOrAboveThresholdJoinInOrder) {
  EXPECT_EQ(vector_page_ids({{0.95, "12"}, {0.7, "3"}, {0.69, "4"}}), (std::vector<int32_t>{12, 3}));
  // Ids that are not decimal int32 are skipped, the rest kept.
  EXPECT_EQ(vector_page_ids({{0.9, "x1"}, {0.9, "1x"}, {0.9, ""}, {0.9, "+5"}, {0.9, " 6"}, {0.9, "99999999999"},
                             {0.9, "7"}, {0.9, "0"}}),
            (std::vector<int32_t>{7, 0}));
  // A NaN score is dropped too, so the result is empty.
  EXPECT_TRUE(vector_page_ids({{std::nan(""), "1"}}).empty());
}

TEST(CollectionContext, VectorIdsGoToTheLibrarySearchWithThePaperFilter) {
  FakeEmbedder embedder;
  FakeVectors vectors;
  vectors.hits = {{0.95, "21"}, {0.7, "8"}, {0.69, "5"}};
  Recorder library;
  library.result = json::array({{{"Key", "K1"}, {"Title", "T"}}});
  // The doubles are passed by address, and the library search is the recorder's lambda.
  CollectionSearch search{&embedder, &vectors, library.fn()};

  // The context is the library's JSON result as compact text. The hit "5" scored 0.69, so it is
  // not passed on.
  EXPECT_EQ(collection_context(search, "what about x", {"K1", "K2"}), R"([{"Key":"K1","Title":"T"}])");
  ASSERT_EQ(library.calls.size(), 1u);
  const LibraryCall& call = library.calls[0];
  EXPECT_EQ(call.query, "what about x");
  // The library is asked for 10 results with min_should_match 0.5. The vector search is also asked
  // for 10 hits, as checked last.
  EXPECT_EQ(call.top_k, 10);
  EXPECT_EQ(call.vector_ids, (std::vector<int32_t>{21, 8}));
  EXPECT_DOUBLE_EQ(call.min_should_match, 0.5);
  EXPECT_EQ(call.filters, (Searcher::Filters{{"key", {"K1", "K2"}}}));
  EXPECT_EQ(vectors.top_n, 10);
}

// Each case disables or breaks one part of the vector side. Every time, the library search still
// runs exactly once, with no vector ids and the paper filter built from the (empty) key list.
TEST(CollectionContext, EveryVectorFailureGivesTheTextOnlySearch) {
  struct Case {
    const char* what;
    bool embedder_up, table_open, embed_fails, search_fails;
    size_t length;
    bool with_doubles;
  } cases[] = {
      {"no vector side wired", true, true, false, false, 768, false},
      {"embedding server not ready", false, true, false, false, 768, true},
      {"table not open", true, false, false, false, 768, true},
      {"embedder throws", true, true, true, false, 768, true},
      {"767 numbers", true, true, false, false, 767, true},
      {"empty vector", true, true, false, false, 0, true},
      {"search throws", true, true, false, true, 768, true},
  };
  for (const auto& c : cases) {
    FakeEmbedder embedder;
    embedder.up = c.embedder_up;
    embedder.fail = c.embed_fails;
    embedder.length = c.length;
    FakeVectors vectors;
    vectors.open = c.table_open;
    vectors.fail = c.search_fails;
    vectors.hits = {{0.99, "1"}};
    Recorder library;
    CollectionSearch search{c.with_doubles ? &embedder : nullptr, c.with_doubles ? &vectors : nullptr,
                            library.fn()};
    // Nothing found: the context is the empty array, and the model is
    // asked all the same.
    EXPECT_EQ(collection_context(search, "q", {}), "[]") << c.what;
    ASSERT_EQ(library.calls.size(), 1u) << c.what;
    EXPECT_TRUE(library.calls[0].vector_ids.empty()) << c.what;
    EXPECT_EQ(library.calls[0].filters, (Searcher::Filters{{"key", {}}})) << c.what;
    // A vector of the wrong length never reaches the vector search. In the other cases the search
    // may have been called, for example when it throws.
    if (c.length != kQueryVectorLength) EXPECT_EQ(vectors.calls, 0) << c.what;
  }
}

// The two bytes that are not valid UTF-8 inside the page text come back replaced in the serialized
// context, while the valid text around them is kept.
TEST(CollectionContext, ResultTextReplacesInvalidUtf8AndLibraryFailurePropagates) {
  Recorder library;
  library.result = json::array({{{"Pages", json::array({{{"PageContent", std::string("ok \xff\xfe end")}}})}}});
  CollectionSearch search{nullptr, nullptr, library.fn()};
  EXPECT_EQ(collection_context(search, "q", {"K"}), "[{\"Pages\":[{\"PageContent\":\"ok \xef\xbf\xbd\xef\xbf\xbd end\"}]}]");

  // The generic lambda accepts any arguments. Unlike a vector-side failure, a throwing library
  // search is not absorbed; the exception reaches the caller.
  CollectionSearch failing{nullptr, nullptr, [](auto&&...) -> json { throw std::runtime_error("index gone"); }};
  EXPECT_THROW(collection_context(failing, "q", {"K"}), std::runtime_error);
}

}  // namespace
