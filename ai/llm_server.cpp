/*
 * Starts and stops the local chat server around one atomic state: a caller claims the change from
 * idle to starting, and start_llm_server finds the catalogue row, links the downloaded model,
 * builds argv from per-key option tables and the first adapter, and launches the process, whose
 * callbacks later set running and then idle. stop_llm_server waits out a pending start, terminates
 * children by program name, waits for idle, and stops any server an earlier run recorded.
 */
#include "ai/llm_server.h"

#include <atomic>
#include <chrono>
#include <exception>
#include <iostream>
#include <thread>

#include "ai/local_model_catalogue.h"
#include "ai/public_model_link.h"
#include "ai/server_process.h"
#include "common/child_record.h"
#include "platform/port_probe.h"
#include "platform/process.h"
#include "platform/process_identity.h"

namespace velq::ai {
namespace {

// Shared by request threads and the process callbacks; it is atomic so that a claim is one
// compare-and-swap without a lock.
std::atomic<LlmServerState> g_llm_server_state{LlmServerState::Idle};

bool one_of(const std::string& key, std::initializer_list<const char*> keys) {
  for (const char* k : keys)
    if (key == k) return true;
  return false;
}

std::vector<std::string> context_part(const std::string& key) {
  // This key's only -n comes from here, since sampling_part lists it nowhere.
  if (key == "gpt-oss-20b") return {"-c", "50000", "-n", "20000"};
  if (one_of(key, {"mistral-7b", "llama-3.1-8b", "deepseek-distill-llama", "mistral-7b-small", "llama-3.1-8b-small",
                   "deepseek-distill-llama-small"}))
    return {"-c", "4096"};
  return {"-c", "0"};
}

std::vector<std::string> sampling_part(const std::string& key) {
  if (one_of(key, {"phi-4-mini-reasoning", "deepseek-0528-distill-qwen3", "deepseek-0528-distill-qwen3-small",
                   "deepseek-distill-llama", "deepseek-distill-llama-small", "deepseek-distill-qwen-1.5b"}))
    return {"-n", "8192", "--temp", "0.6", "--top-p", "0.95"};
  if (one_of(key, {"gemma-3n-e4b", "gemma-3n-e4b-small"}))
    return {"-n", "8192", "--temp", "1.0", "--top-p", "0.95", "--top-k", "64", "--min-p", "0.0"};
  if (one_of(key, {"mistral-7b", "mistral-7b-small"})) return {"-n", "8192"};
  return {};
}

// Polls every 10 ms until pred holds or the deadline passes; it reports neither outcome, so
// callers continue either way.
template <class Pred>
void wait_until(Pred pred, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!pred() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

}  // namespace

LlmServerState llm_server_state() { return g_llm_server_state.load(); }

// Succeeds only from exactly Idle; Starting or Running leave the state as it is and give false.
bool claim_llm_server_start() {
  LlmServerState expected = LlmServerState::Idle;
  return g_llm_server_state.compare_exchange_strong(expected, LlmServerState::Starting);
}

bool claim_llm_server_start_unless_ours_runs(const LocalRuntimeConfig& config) {
  // The cheap state test spares the record lookup; the compare-and-swap still settles two callers
  // that both get past it.
  if (llm_server_state() != LlmServerState::Idle) return false;
  if (recorded_server_for_port(config, kLlmServerRole, config.llm_server_port)) return false;
  return claim_llm_server_start();
}

std::vector<std::string> llm_server_command(const LocalRuntimeConfig& config, const std::string& key,
                                            const std::string& model_link, uint64_t model_size,
                                            const std::optional<GpuInfo>& gpu) {
  std::vector<std::string> argv = {config.llm_server_program(), "-m", model_link};
  for (auto part : {context_part(key), sampling_part(key)}) argv.insert(argv.end(), part.begin(), part.end());
  // Offloads only when the model fits in 90% of usable memory: with 10 GB usable, an 8.5 GB model
  // gets -ngl 99 on that adapter's id, and a 9.5 GB one gets neither option.
  if (gpu && 0.9 * static_cast<double>(gpu->usable_memory) > static_cast<double>(model_size)) {
    argv.insert(argv.end(), {"-ngl", "99", "-mg", std::to_string(gpu->id)});
  }
  if (config.llm_server_port != kDefaultLlmServerPort) {
    argv.insert(argv.end(), {"--port", std::to_string(config.llm_server_port)});
  }
  return argv;
}

int start_llm_server(const LocalRuntimeConfig& config, const std::string& key) {
  // Each failure returns through here, so no failure path keeps the claimed Starting state, which
  // would refuse every later claim.
  auto give_up = [] {
    g_llm_server_state = LlmServerState::Idle;
    return -1;
  };
  try {
    const LocalModelDetail* row = find_local_model(key);
    if (!row) {
      std::cerr << "Local model " << key << " not exist!" << std::endl;
      return give_up();
    }
    // A server is only ever handed a complete model.
    if (!row->downloaded) {
      std::cerr << "Local model " << key << " is not downloaded; the chat server is not started" << std::endl;
      return give_up();
    }
    std::string link =
        MapModelToPublicSpace(config, config.model_path(row->repository_id, row->file_name), row->file_name);
    if (link.empty()) {
      std::cerr << "The chat server for " << key << " is not started: its model could not be linked" << std::endl;
      return give_up();
    }
    auto argv = llm_server_command(config, key, link, row->size, first_gpu());
    int pid = start_server_process(
        config, argv, kLlmServerRole, [] { g_llm_server_state = LlmServerState::Running; },
        // The process has ended and was reaped: a new start may be claimed.
        [] { g_llm_server_state = LlmServerState::Idle; });
    return pid < 0 ? give_up() : pid;
  } catch (const std::exception& e) {
    std::cerr << "Exception: " << e.what() << std::endl;
    return give_up();
  }
}

int stop_llm_server(const LocalRuntimeConfig& config) {
  // A claimed start turns into a process (or back into idle) within moments
  // once its job runs; the bound covers a pool that is busy meanwhile.
  wait_until([] { return llm_server_state() != LlmServerState::Starting; }, config.server_stop_timeout + std::chrono::seconds(5));
  // Runs once the first wait ends, whether the state changed or its deadline passed.
  platform::terminate_children(kLlmServerProgramName, config.server_stop_timeout);
  // Each server's own waiting thread reaps it and marks the state idle.
  wait_until([] { return llm_server_state() == LlmServerState::Idle; }, std::chrono::seconds(5));
  // A server that an earlier run of the service started and that outlived
  // it holds the port just the same: it is ours, and goes too.
  if (auto survivor = recorded_child(config.child_records_dir(), kLlmServerRole)) {
    std::cout << "Stopping the chat server of an earlier run (pid " << survivor->pid << ")" << std::endl;
    // The record is forgotten only once the process is known to have stopped, so one that did not
    // end stays recorded for the next stop.
    if (!platform::stop_process(*survivor, config.server_stop_timeout))
      std::cerr << "The chat server of an earlier run (pid " << survivor->pid << ") did not end" << std::endl;
    else
      forget_child(config.child_records_dir(), kLlmServerRole, survivor->pid);
  }
  // Returns 0 whatever happened; the failures above are only logged.
  return 0;
}

int check_llm_server(const LocalRuntimeConfig& config) {
  try {
    // -1 covers a probe that throws a std::exception; anything else thrown propagates.
    return platform::is_port_listening(config.llm_server_port) ? 0 : -2;
  } catch (const std::exception&) {
    std::cerr << "check llm server cmd error!" << std::endl;
    return -1;
  }
}

}  // namespace velq::ai
