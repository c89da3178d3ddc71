#pragma once
// The vector table routes:
//   POST "/add"            pages to embed into a page table (queued)
//   POST "/search"         the pages of a page table closest to a query
//   POST "/searchContext"  the library search, helped by the close hits of
//                          the library's own vector table when it can be
// Replies are JSON objects with "Code" and "Message" ("/add": "message" or
// "error"); see each handler.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "server/http_message.h"
#include "vectorengine/kvorn_api.h"

namespace velq {

// 400 {"error": ...} for a body that is not JSON, a missing "key" or
// "files", or a key that is not a valid table name; otherwise 200 and, when
// "files" is an array, a job that adds the pages.
void handle_add(const HttpRequest& req, HttpResponse& res);
// Code 400/401 missing fields, 500 table not open, 501 (HTTP 500) embedding
// server not ready, 506 no 768-number vector, 504 search failed, 407 any
// other failure (a body that is not JSON, a value of the wrong type), its
// text as "Message", 200 rows.
void handle_search(const HttpRequest& req, HttpResponse& res);
// Always "Context" from the library search except for 401 (no "query") and
// 407 (a failure, its text as "Message"); a vector path that cannot be used
// says why in "Message" and the search runs text-only. It waits for the
// start-up load of the library indexes (407 "the library index is still
// loading; ..." when the wait runs out), never searching them empty.
void handle_search_context(const HttpRequest& req, HttpResponse& res);

// "/search"'s "ResultItems": one row per hit, field values read only for
// the wanted names; the longest page content first; the first topn rows,
// without those that have no page number.
nlohmann::json search_result_items(const std::vector<tig_gamma::ResultItem>& hits,
                                   const std::vector<std::string>& wanted, int64_t topn);

// "keys" of "/searchContext": split at every ":", empty pieces kept except
// a trailing one.
std::vector<std::string> split_item_keys(const std::string& keys);

}  // namespace velq
