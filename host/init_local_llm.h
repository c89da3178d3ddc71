#pragma once
// The local runtime's start-up job: a fixed sequence of steps, each of which
// either hands on to the next or ends the job (with its own line). The
// installation of the runtime's packages fills the steps between the folders
// and the embedding package; the last step starts the embedding server when
// needed and opens the vector tables.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "ai/local_runtime_config.h"
#include "vectorengine/vector_tables.h"

namespace velq {

struct LocalLlmJob {
  const ai::LocalRuntimeConfig& config;
  // QUILLMERE_GPU_MEMORY: adapter memory that replaces the probe.
  std::optional<std::vector<uint64_t>> gpu_memory;
  VectorTables& tables;
  // Queues a start of the embedding server (not waited for).
  std::function<void()> queue_embedding_server_start;
};

enum class StepResult { next, end_job };

struct LocalLlmStep {
  const char* name;
  StepResult (*run)(const LocalLlmJob& job);
};

// Step 1: the graphics adapters, filled and sorted under their lock.
StepResult fill_graphics_adapters(const LocalLlmJob& job);
// Step 2: the data root, local-models and bin folders (0700).
StepResult create_runtime_folders(const LocalLlmJob& job);
// Step 6: the embedding package counts as downloaded when the server
// program and the embedding model are both there.
StepResult note_embedding_package(const LocalLlmJob& job);
// Step 7: check_sqlite_kvorn_ready.
StepResult start_embedding_and_open_tables(const LocalLlmJob& job);

// The steps in order.
std::span<const LocalLlmStep> local_llm_steps();

// Runs the steps in order until one ends the job.
void init_local_llm(const LocalLlmJob& job);

// When the embedding server is not marked ready and <data root>/embeddings
// exists: without the package, one line; with it, a server already
// listening on the embedding port is taken as ours, otherwise a start is
// queued; either way the server is marked ready at once. Then opens the
// vector tables ("init vector db failed!" when that fails) and returns
// whether they opened.
bool check_sqlite_kvorn_ready(const ai::LocalRuntimeConfig& config, VectorTables& tables,
                              const std::function<void()>& queue_embedding_server_start);

}  // namespace velq
