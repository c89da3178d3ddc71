/*
 * Handlers for the local model routes, each replying through reply_json with a numeric Code the
 * plug-in reads. The model routes first look the model up in the local catalogue, then act on
 * local_runtime_config(). Selecting a downloaded model stops the chat server and queues a start on
 * thread_pool; selecting one that is not downloaded queues a download instead. The progress route
 * measures the partial download file, and once the model is confirmed complete it queues a server
 * start unless one is already claimed or running.
 */
#include "host/local_model_routes.h"

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <vector>

#include "ai/llm_server.h"
#include "ai/local_model_catalogue.h"
#include "ai/model_download.h"
#include "common/file_util.h"
#include "host/json_reply.h"
#include "host/local_runtime.h"
#include "host/service_state.h"

namespace velq {
namespace {

// The select and progress routes accept only this publisher value; any other gets Code 201.
constexpr const char* kLocalPublisher = "LocalLLM";

void reply_code(HttpResponse& res, int code, const std::string& message) {
  reply_json(res, {{"Code", code}, {"Message", message}});
}

void reply_progress(HttpResponse& res, int code, const nlohmann::json& percent, bool downloading,
                    const std::string& message) {
  reply_json(res, {{"Code", code}, {"DownloadingPercent", percent}, {"IsDownloading", downloading}, {"Message", message}});
}

bool file_exists(const std::string& path) {
  std::error_code ec;
  // The error_code overload keeps a missing or unreadable path from throwing; it simply yields
  // false.
  return std::filesystem::is_regular_file(path, ec);
}

// Queues a start of the chat server for key unless a start is already under
// way or a server of ours runs.
void start_server_unless_running(const std::string& key) {
  // A false claim means a start is under way or a server of ours runs, and nothing is queued.
  if (!ai::claim_llm_server_start_unless_ours_runs(local_runtime_config())) return;
  (void)thread_pool.enqueue([key] { ai::start_llm_server(local_runtime_config(), key); });
}

}  // namespace

void handle_check_env(const HttpRequest&, HttpResponse& res) {
  const auto& config = local_runtime_config();
  if (file_exists(config.download_program()) && file_exists(config.llm_server_program()))
    reply_code(res, 200, "Env ready!");
  else
    reply_code(res, 201, "Env not ready!");
}

void handle_network(const HttpRequest&, HttpResponse& res) {
  std::string network = load_setting(kNetwork);
  reply_json(res, {{"Code", 200}, {"Message", "Success!"}, {"Network", network}});
  std::cout << "kNetwork is " << network << std::endl;
}

void handle_check_network(const HttpRequest& req, HttpResponse& res) {
  try {
    // An oversized body is refused before parsing, and the refusal text becomes the 402 message.
    if (std::string refusal = json_body_refusal(req.body); !refusal.empty()) throw std::invalid_argument(refusal);
    auto body = nlohmann::json::parse(req.body);
    if (!body.is_object() || !body.contains("network")) {
      reply_code(res, 400, "key field is required!");
      return;
    }
    // A non-string value throws here and is answered 402 with the library's text, trimmed by
    // without_last_read.
    std::string network = body["network"].get<std::string>();
    store_setting(kNetwork, network);
    // The region is stored before the mirror is chosen; any region other than "china" is stored
    // with no further effect here.
    if (network == "china") ai::setHuggingFaceMirror();
    reply_code(res, 200, "Set HF env successfully!");
  } catch (const std::exception& e) {
    std::string message = without_last_read(e.what());
    std::cout << message << std::endl;
    reply_code(res, 402, message);
  }
}

void handle_check_server(const HttpRequest& req, HttpResponse& res) {
  std::string model = req.header("model");
  if (model.empty()) return reply_code(res, 403, "Parameters error!");
  if (!ai::find_local_model(model)) return reply_code(res, 201, "Input model error!");
  // A result of 0 means the port listens and -1 means the check itself failed; any other value is
  // reported as not started.
  switch (ai::check_llm_server(local_runtime_config())) {
    case 0:
      return reply_code(res, 200, "llm server is running!");
    case -1:
      return reply_code(res, 202, "check llm server command error!");
    default:
      return reply_code(res, 203, "llm server not started!");
  }
}

void handle_select_model(const HttpRequest& req, HttpResponse& res) {
  std::string publisher = req.header("publisher");
  std::string model = req.header("model");
  if (publisher.empty() || model.empty()) return reply_code(res, 403, "Parameters error!");
  if (publisher != kLocalPublisher) return reply_code(res, 201, "Input publisher error!");
  ai::LocalModelDetail* row = ai::find_local_model(model);
  if (!row) return reply_code(res, 202, "Input model error!");
  const auto& config = local_runtime_config();
  if (row->downloaded) {
    // The running server is stopped first; if the claim then fails, no start is queued, yet the
    // reply is still 200.
    ai::stop_llm_server(config);
    if (ai::claim_llm_server_start())
      (void)thread_pool.enqueue([model] { ai::start_llm_server(local_runtime_config(), model); });
    return reply_code(res, 200, "Success!");
  }
  // The region is read now and captured, so the download uses the value current at request time.
  std::string network = load_setting(kNetwork);
  (void)thread_pool.enqueue([model, network] { ai::download_and_start(local_runtime_config(), model, network); });
  reply_code(res, 205, "Downloading");
}

void handle_get_local_model_download_progress(const HttpRequest& req, HttpResponse& res) {
  std::string publisher = req.header("publisher");
  std::string model = req.header("model");
  if (publisher.empty() || model.empty()) return reply_progress(res, 205, -1, false, "Parameters error!");
  if (publisher != kLocalPublisher) return reply_progress(res, 201, -1, false, "Input publisher error");
  ai::LocalModelDetail* row = ai::find_local_model(model);
  if (!row) return reply_progress(res, 202, -1, false, "Local model unknown!");
  const auto& config = local_runtime_config();
  auto downloaded = [&](const nlohmann::json& percent) {
    start_server_unless_running(model);
    reply_progress(res, 200, percent, false, "Local model downloaded");
  };
  if (row->downloaded) return downloaded(100);

  std::vector<std::string> partial;
  getFilesOfDir(config.partial_dir(row->repository_id), partial, row->file_name, ai::kPartialSuffix);
  if (partial.empty()) {
    // Finding no partial file may mean the download finished: confirming can mark the row
    // downloaded, so the row is checked again before answering 204.
    ai::confirmLocalModelsDownloaded(config, model);
    if (row->downloaded) return downloaded(100);
    return reply_progress(res, 204, -1, false, "Model file not exist!");
  }
  // Sorting makes every poll read the same partial file when several match.
  std::sort(partial.begin(), partial.end());
  int64_t partial_size = getFileSize((config.partial_dir(row->repository_id) + "/" + partial.front()).c_str());
  uint64_t expected = row->size;
  // For example, 512 MiB written of a 2048 MiB model gives 25.0; an expected size of 0 gives 0
  // rather than a division by zero.
  double percent = expected == 0 ? 0.0 : static_cast<double>(partial_size) / static_cast<double>(expected) * 100.0;
  // A partial file as large as the model may still lack its marker: only a
  // row found downloaded is reported downloaded and may start a server.
  if (percent >= 100.0) {
    ai::confirmLocalModelsDownloaded(config, model);
    if (row->downloaded) return downloaded(percent);
  }
  reply_progress(res, 203, percent, true, "Local model downloading");
}

}  // namespace velq
