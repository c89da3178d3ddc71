#pragma once
// The local embedding server on the embedding port.

#include <string>
#include <vector>

#include "ai/local_runtime_config.h"

namespace velq::ai {

// The embedding server's record and log files go by this name.
inline constexpr const char* kEmbeddingServerRole = "embedding-server";

// Its argv: program, "-m" and the model link, the batch options,
// "--embedding" and "--port <embedding port>".
std::vector<std::string> embedding_server_command(const LocalRuntimeConfig& config, const std::string& model_link);

// Starts the embedding server unless ours (this run's or, by its record, an
// earlier run's) was started for the configured port, or something else
// already listens there (0 then, nothing started): links the embedding
// model, checks the program and the link, and starts it in its own process
// group, output to <data root>/embedding-server.log. A recorded server of
// ours started for another port is stopped first. 0 when it was started (or
// one serves already), -1 otherwise. The service stops it for no other
// reason.
int start_embedding_server(const LocalRuntimeConfig& config);

// 0 when something listens on the embedding port, -2 when nothing does, -1
// when the probe failed.
int check_embedding_server(const LocalRuntimeConfig& config);

}  // namespace velq::ai
