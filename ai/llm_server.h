#pragma once
// The local chat server: its command line, one start at a time, its stop,
// and the test of its port.
//
// Start state: idle -> starting (claimed by compare-and-swap when a start is
// queued) -> running (the process exists) -> idle when the process ends, as
// seen by a thread of its own that waits for it. No second start is claimed
// while the state is not idle.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ai/gpu_info.h"
#include "ai/local_runtime_config.h"

namespace velq::ai {

enum class LlmServerState { Idle, Starting, Running };

// The chat server's record and log files go by this name.
inline constexpr const char* kLlmServerRole = "llm-server";

LlmServerState llm_server_state();
// Turns idle into starting: true for the one caller that may start a server.
bool claim_llm_server_start();
// claim_llm_server_start, unless a chat server of ours runs: one this run
// started, or one an earlier run started for the configured port (its
// record). A recorded one started for another port is stopped first. A
// program of the same name that we did not start (another data root,
// another instance) is not ours and does not count.
bool claim_llm_server_start_unless_ours_runs(const LocalRuntimeConfig& config);

// The chat server's argv for a catalogue key: program, "-m" and the model
// link, the key's context and sampling options, the GPU options when 0.9 of
// the first adapter's memory exceeds model_size, and "--port <port>" when
// the port is not the server's own default 8080.
std::vector<std::string> llm_server_command(const LocalRuntimeConfig& config, const std::string& key,
                                            const std::string& model_link, uint64_t model_size,
                                            const std::optional<GpuInfo>& gpu);

// REQUIRES: the caller claimed the start (claim_llm_server_start).
// Links the key's model into the public folder and starts the server in its
// own process group, output to <data root>/llm-server.log; returns its pid,
// or -1 (state back to idle) when the key is unknown, the model is not
// downloaded, the link failed or the program cannot be started.
int start_llm_server(const LocalRuntimeConfig& config, const std::string& key);

// Ends every chat server this service started, in this run or (as its
// record shows) in an earlier one, never a same-named process of anyone
// else: SIGTERM to their process groups, up to the configured timeout, then
// SIGKILL; returns once they are gone. A start still being set up is waited
// for first, so that it is stopped too. Returns 0.
int stop_llm_server(const LocalRuntimeConfig& config);

// 0 when something listens on the chat server's port, -2 when nothing does,
// -1 when the probe failed.
int check_llm_server(const LocalRuntimeConfig& config);

}  // namespace velq::ai
