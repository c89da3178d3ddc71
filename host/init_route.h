#pragma once
// POST "/init": the plug-in names the reference manager's data folder and
// the notes vault, pushes its items' metadata, and has the storage folder
// scanned and queued for indexing.

#include "server/http_message.h"

namespace velq {

// Always HTTP 200 with {"Code":200,"Message":"Success!"}, or
// {"Code":402,"Message":<why>} when the body is not JSON, a folder is not a
// string or not an absolute path, or "docs" is malformed; a refused request
// stores and scans nothing. An empty folder value counts as not given; a
// data folder is read as "buildIndex" reads it (library_data_folder: its
// storage folder names the library too). The scan runs inside the request
// (on the handler pool) and its batch is queued before the answer; the
// first-page abstracts are read by PDF workers in the background, and the
// rows of their items follow each as its abstract is in (abstract_fill.h).
// Indexing goes on in the background.
void handle_init(const HttpRequest& req, HttpResponse& res);

}  // namespace velq
