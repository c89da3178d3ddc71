#pragma once
// The service's own routes: the CORS preflight, "/ping", "/getCurrentModel"
// and "/test". None of them can fail on any request content.

#include "server/http_message.h"

namespace velq {

// OPTIONS on any path: 204 with the three CORS headers.
void handle_cors_preflight(const HttpRequest& req, HttpResponse& res);
// POST "/ping": status, version, device id and the indexed-document count,
// with "IndexStatus": "building" until the start-up load of the indexes has
// ended (the count is not yet the library's) and while scanned files wait to
// be indexed (docs_queue_empty), else "ready".
void handle_ping(const HttpRequest& req, HttpResponse& res);
// GET "/getCurrentModel": the fixed text "Hello, World!".
void handle_get_current_model(const HttpRequest& req, HttpResponse& res);
// GET "/test": Code 200 when the query holds both "v1" and "v2", else 201.
void handle_test(const HttpRequest& req, HttpResponse& res);

}  // namespace velq
