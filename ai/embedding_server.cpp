#include "ai/embedding_server.h"

#include <exception>
#include <filesystem>
#include <iostream>

#include "ai/public_model_link.h"
#include "ai/server_process.h"
#include "platform/port_probe.h"

namespace velq::ai {

std::vector<std::string> embedding_server_command(const LocalRuntimeConfig& config, const std::string& model_link) {
  return {config.embedding_server_program(), "-m", model_link, "-c", "8192", "-b", "4096", "-ub", "4096",
          "--embedding", "--port", std::to_string(config.embedding_server_port)};
}

int start_embedding_server(const LocalRuntimeConfig& config) {
  try {
    // Ours, from this run or an earlier one, serves (or is coming up on)
    // the configured port: it is kept. One of ours left on another port is
    // stopped on the way.
    if (recorded_server_for_port(config, kEmbeddingServerRole, config.embedding_server_port)) return 0;
    // A second server could not bind the port; the one there serves.
    if (check_embedding_server(config) == 0) return 0;
    std::string link = MapModelToPublicSpace(config, config.embedding_model(), kEmbeddingModelFileName);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(config.embedding_server_program(), ec)) return -1;
    if (link.empty() || !std::filesystem::exists(link, ec)) return -1;
    int pid = start_server_process(config, embedding_server_command(config, link), kEmbeddingServerRole, [] {}, [] {});
    return pid < 0 ? -1 : 0;
  } catch (const std::exception& e) {
    std::cerr << "Exception: " << e.what() << std::endl;
    return -1;
  }
}

int check_embedding_server(const LocalRuntimeConfig& config) {
  try {
    return platform::is_port_listening(config.embedding_server_port) ? 0 : -2;
  } catch (const std::exception&) {
    std::cerr << "check llm server cmd error!" << std::endl;
    return -1;
  }
}

}  // namespace velq::ai
