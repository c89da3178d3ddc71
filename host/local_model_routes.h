#pragma once
// The local model routes: the runtime check, the network region, the chat
// server check, choosing a model and following its download. Every reply is
// HTTP 200 with a JSON "Code" and "Message".

#include <string>

#include "common/json_util.h"
#include "server/http_message.h"

namespace velq {

// GET "/checkEnv": the download program and the chat server are installed.
void handle_check_env(const HttpRequest& req, HttpResponse& res);
// GET "/network": the network region.
void handle_network(const HttpRequest& req, HttpResponse& res);
// POST "/checkNetwork" {"network": text}: sets the region; "china" chooses
// the model hub mirror for later downloads.
void handle_check_network(const HttpRequest& req, HttpResponse& res);
// GET "/checkServer", header "model": whether the chat server's port listens.
void handle_check_server(const HttpRequest& req, HttpResponse& res);
// GET "/selectModel", headers "publisher" and "model": restarts the chat
// server with a downloaded model, or downloads it first.
void handle_select_model(const HttpRequest& req, HttpResponse& res);
// GET "/getLocalModelDownloadProgress", headers "publisher" and "model".
void handle_get_local_model_download_progress(const HttpRequest& req, HttpResponse& res);

}  // namespace velq
