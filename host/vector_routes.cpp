/*
 * Serves the three vector routes. Each one parses its body through parse_body, checks its fields,
 * embeds the query through the shared embedding client and searches the shared tables from
 * vdb_engines. "/add" only queues the write on thread_pool and answers at once. "/search" turns
 * hits into rows through search_result_items. "/searchContext" falls back to the text-only library
 * search whenever the vector path cannot be used. Exceptions from parsing or from reading a field
 * become a JSON reply carrying the text from without_last_read, so none of them reaches the
 * server.
 */
#include "host/vector_routes.h"

#include <algorithm>
#include <chrono>
#include <iostream>
#include <limits>
#include <set>
#include <stdexcept>

#include "common/json_params.h"
#include "host/json_reply.h"
#include "host/local_model_routes.h"
#include "host/service_state.h"
#include "host/vector_services.h"
#include "library/library_search.h"
#include "library/start_up_load.h"
#include "vectorengine/embedding_flags.h"
#include "vectorengine/embedding_jobs.h"
#include "vectorengine/table_schemas.h"
#include "vectorengine/vector_search.h"

namespace velq {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// "/search" asks the engine for twice this, so at most 2000 candidates, which still fits its int32
// topn.
constexpr int64_t kMaxTopN = 1000;
// Both library searches in "/searchContext" use the same share, whether or not vector ids are
// given.
constexpr double kLibraryMinShouldMatch = 0.5;

// The JSON library's parse error quotes the body; the text thrown does not.
json parse_body(const std::string& body) {
  // A non-empty refusal is thrown like a parse error, so each handler answers both in the same
  // way.
  if (std::string refusal = json_body_refusal(body); !refusal.empty())
    throw std::invalid_argument(refusal);
  try {
    return json::parse(body);
  } catch (const json::parse_error& e) {
    throw std::invalid_argument(without_last_read(e.what()));
  }
}

// The default end is evaluated at each call, so millis_since(start) measures up to now. The
// duration is truncated: 1999 microseconds gives "1 ms".
std::string millis_since(Clock::time_point start, Clock::time_point end = Clock::now()) {
  return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(end - start).count()) + " ms";
}

void reply_code(HttpResponse& res, int code, const std::string& message) {
  reply_json(res, {{"Code", code}, {"Message", message}});
}

// Sorting works on these small rows. hit and content_field point back into hits, so the page text
// is copied only for the rows that are kept. A page_no of -1 means no page number was read, and
// such a row is dropped from the output.
struct Row {
  std::string source;
  int32_t page_no = -1;
  int32_t content_length = 0;
  int32_t hit = -1;
  int32_t content_field = -1;
};

// Trailing characters are refused: for "12a", used is 2, not 3, so it throws. std::stoi itself
// throws on text with no leading number or on a value outside int.
int32_t decimal_int32(const std::string& text) {
  size_t used = 0;
  int value = std::stoi(text, &used);
  if (used != text.size()) throw std::invalid_argument("page_no is not a number");
  return value;
}

}  // namespace

json search_result_items(const std::vector<tig_gamma::ResultItem>& hits, const std::vector<std::string>& wanted,
                         int64_t topn) {
  // Fields that are not wanted keep their defaults. If "page_no" is not in show_fields, every row
  // keeps -1 and the result is empty.
  const std::set<std::string> want(wanted.begin(), wanted.end());
  std::vector<Row> rows;
  rows.reserve(hits.size());
  for (size_t j = 0; j < hits.size(); ++j) {
    const auto& hit = hits[j];
    Row row;
    row.hit = static_cast<int32_t>(j);
    // A hit whose names and values differ in length is read only up to the shorter list.
    for (size_t k = 0; k < hit.names.size() && k < hit.values.size(); ++k) {
      const std::string& name = hit.names[k];
      if (!want.count(name)) continue;
      if (name == "page_no") {
        row.page_no = decimal_int32(hit.values[k]);
      } else if (name == "page_content") {
        // The length is clamped so that the cast to int32 cannot wrap.
        row.content_length =
            static_cast<int32_t>(std::min<size_t>(hit.values[k].size(), std::numeric_limits<int32_t>::max()));
        row.content_field = static_cast<int32_t>(k);
      } else if (name == "source") {
        row.source = hit.values[k];
      }
    }
    rows.push_back(std::move(row));
  }
  // The sort is stable, so rows with equal content length stay in the engine's hit order.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const Row& a, const Row& b) { return a.content_length > b.content_length; });
  // Rows are cut to topn before those without a page number are dropped, so fewer than topn items
  // can come out. For example, 20 hits with topn 10 keep the 10 longest, then lose any of them
  // that lack page_no. A negative topn becomes 0.
  if (static_cast<int64_t>(rows.size()) > topn) rows.resize(static_cast<size_t>(std::max<int64_t>(topn, 0)));
  json items = json::array();
  for (const Row& row : rows) {
    if (row.page_no < 0) continue;
    const auto& hit = hits[static_cast<size_t>(row.hit)];
    std::string text = row.content_field >= 0 ? hit.values[static_cast<size_t>(row.content_field)] : std::string();
    items.push_back({{"Score", hit.score},
                     {"Fields", json::array({{{"Name", "source"}, {"Value", row.source}},
                                             {{"Name", "page_no"}, {"Value", row.page_no}},
                                             {{"Name", "page_content"}, {"Value", std::move(text)}}})}});
  }
  return items;
}

// For example, "a::b:" gives "a", "", "b"; ":" gives one empty piece; and "" gives no pieces.
std::vector<std::string> split_item_keys(const std::string& keys) {
  std::vector<std::string> pieces;
  size_t start = 0;
  for (size_t at = keys.find(':'); at != std::string::npos; at = keys.find(':', start)) {
    pieces.push_back(keys.substr(start, at - start));
    start = at + 1;
  }
  if (start < keys.size()) pieces.push_back(keys.substr(start));
  return pieces;
}

void handle_add(const HttpRequest& req, HttpResponse& res) {
  try {
    json body = parse_body(req.body);
    if (!body.is_object() || !body.contains("key")) {
      res.status = 400;
      reply_json(res, {{"error", "key field is required!"}});
      return;
    }
    if (!body.contains("files")) {
      res.status = 400;
      reply_json(res, {{"error", "files field is required!"}});
      return;
    }
    const json& key = body["key"];
    // The key becomes a folder name under the vector tables' folder.
    if (!key.is_string() || !is_valid_table_name(key.get<std::string>())) {
      res.status = 400;
      reply_json(res, {{"error", "invalid key"}});
      return;
    }
    // When "files" is not an array, nothing is queued, yet the reply still reports success.
    if (body["files"].is_array()) {
      (void)thread_pool.enqueue([table = key.get<std::string>(), files = std::move(body["files"])] {
        write_to_kvorn(vdb_engines(), embedding_client(), table, files);
      });
    }
    reply_json(res, {{"message", "Add document successfully!"}});
  } catch (const std::exception& e) {
    res.status = 400;
    reply_json(res, {{"error", without_last_read(e.what())}});
  }
}

namespace {

// A "key", "query" or "show_fields" entry that is not a string makes get throw. handle_search
// turns that into a 407 reply.
void answer_search(const HttpRequest& req, HttpResponse& res) {
  const auto start = Clock::now();
  const json body = parse_body(req.body);
  // reply_code puts the code only in the body; the HTTP status is left as it is, except in the 501
  // case below.
  if (!body.is_object() || !body.contains("key")) return reply_code(res, 400, "key field is required!");
  if (!body.contains("query")) return reply_code(res, 401, "query field is required!");
  const std::string table = body["key"].get<std::string>();
  const std::string query = body["query"].get<std::string>();
  const int64_t topn = int_param(body, "topn", 10, 0, kMaxTopN);
  std::vector<std::string> wanted;
  if (body.contains("show_fields") && body["show_fields"].is_array())
    for (const json& name : body["show_fields"]) wanted.push_back(name.get<std::string>());

  if (!vdb_engines().find(table)) return reply_code(res, 500, "vdb engine not exist!");
  if (!is_embedding_server_ok) {
    res.status = 500;
    return reply_code(res, 501, "embedding server not ready!");
  }
  EmbeddingReply reply = embedding_client().embedding(query);
  const auto embedded = Clock::now();
  if (!reply.has(kEmbeddingDimension)) return reply_code(res, 506, "not get result from embedding server!");

  VectorQuerySpec spec;
  spec.vector = std::move(*reply.vector);
  // Twice topn candidates are fetched; search_result_items then keeps the topn longest of them
  // that have a page number.
  spec.topn = static_cast<int32_t>(topn * 2);
  // The score bounds are set far apart.
  spec.min_score = -999.0;
  spec.max_score = 9999999.0;
  spec.metric = kMetricL2;
  // These three fields are what search_result_items can fill, whatever show_fields asks for.
  spec.fields = "page_no:page_content:source";
  VectorHits hits = search_vector_table(vdb_engines(), table, spec);
  if (hits.status != VectorHits::Status::ok) return reply_code(res, 504, "internal search error!");

  json items = search_result_items(hits.items, wanted, topn);
  // The size is taken before items is moved into the reply.
  const size_t size = items.size();
  reply_json(res, {{"Code", 200},
                   {"Message", "Success"},
                   {"Total", hits.total},
                   {"ResultItems", std::move(items)},
                   {"ResultSize", size},
                   {"Cost", millis_since(start)},
                   {"EmbeddingCost", millis_since(start, embedded)}});
}

}  // namespace

void handle_search(const HttpRequest& req, HttpResponse& res) {
  // A body that is not JSON, or a value of the wrong type, is answered as
  // "/searchContext" answers it, never by the server's bare 500.
  try {
    answer_search(req, res);
  } catch (const std::exception& e) {
    // The response is cleared so that no status, header or body set before the throw leaks into
    // the 407 reply.
    res = HttpResponse();
    reply_code(res, 407, without_last_read(e.what()));
  }
}

void handle_search_context(const HttpRequest& req, HttpResponse& res) {
  // The header is set first, so every reply carries it, including the 407 from the catch below,
  // which does not clear the response.
  res.set_header("Access-Control-Allow-Origin", "*");
  const auto start = Clock::now();
  try {
    const json body = parse_body(req.body);
    if (!body.is_object() || !body.contains("query")) return reply_code(res, 401, "query field is required!");
    const std::string query = body["query"].get<std::string>();
    const int32_t topn = static_cast<int32_t>(int_param(body, "topn", 10, 0, kMaxTopN));
    const bool isPrivate = bool_param(body, "is_private", false);
    Searcher::Filters filters;
    if (body.contains("keys")) {
      std::string keys = body["keys"].get<std::string>();
      // An empty "keys" adds no filter, so every key is searched.
      if (!keys.empty()) filters["key"] = split_item_keys(keys);
    }
    // Searched before the load ends, the library would hold nothing.
    wait_for_library_load();
    // The fallback runs the library search with no vector ids and puts the reason the vector path
    // was skipped in "Message".
    auto text_only = [&](const std::string& message) {
      json context = search_all_fields(query, isPrivate, topn, {}, kLibraryMinShouldMatch, filters);
      reply_json(res, {{"Code", 200}, {"Message", message}, {"Context", std::move(context)}});
    };

    // The private flag picks both the vector table and the library side searched.
    const char* table = isPrivate ? kMyDocsPrivateVecDB : kMyDocsVecDB;
    if (!vdb_engines().find(table)) return text_only("vdb engine not exist!");
    if (!is_embedding_server_ok) {
      std::cerr << "embedding server not ready!" << std::endl;
      return text_only("Embedding server not ready!");
    }
    // This route uses v1_embeddings, while "/search" uses embedding.
    EmbeddingReply reply = embedding_client().v1_embeddings(query);
    const auto embedded = Clock::now();
    if (!reply.has(kEmbeddingDimension)) return text_only("not get result from embedding server!");
    auto ids = search_close_mydocs(vdb_engines(), table, std::move(*reply.vector), topn);
    if (!ids) return text_only("vdb search error!");
    // The close ids from the vector table are handed to the same library search that the fallback
    // runs without them.
    json context = search_all_fields(query, isPrivate, topn, *ids, kLibraryMinShouldMatch, filters);
    reply_json(res, {{"Code", 200},
                     {"Context", std::move(context)},
                     {"Cost", millis_since(start)},
                     {"EmbeddingCost", millis_since(start, embedded)}});
  } catch (const std::exception& e) {
    reply_code(res, 407, without_last_read(e.what()));
  }
}

}  // namespace velq
