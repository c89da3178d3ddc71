/*
 * Runs the local runtime's start-up as a table of step functions that init_local_llm walks in
 * order, each reading the same LocalLlmJob. The steps share two process-wide flags.
 * note_embedding_package sets is_embedding_package_downloaded, and check_sqlite_kvorn_ready
 * requires that flag before it checks or queues the embedding server, after which it sets
 * is_embedding_server_ok. A step that returns end_job stops the walk, so a failed folder or
 * package install leaves the vector tables unopened.
 */
#include "host/init_local_llm.h"

#include <filesystem>
#include <iostream>

#include "ai/embedding_server.h"
#include "ai/gpu_info.h"
#include "host/runtime_install_job.h"
#include "platform/file_system.h"
#include "platform/new_folder.h"
#include "vectorengine/embedding_flags.h"

namespace velq {
namespace {

std::string embeddings_dir(const ai::LocalRuntimeConfig& config) { return config.data_root + "/embeddings"; }

// The table's order is the run order: note_embedding_package runs after the package install, so it
// sees whatever files the install left behind.
constexpr LocalLlmStep kSteps[] = {
    {"graphics adapters", fill_graphics_adapters},
    {"runtime folders", create_runtime_folders},
    {"runtime packages", install_runtime_package_stages},
    {"embedding package", note_embedding_package},
    {"embedding server and vector tables", start_embedding_and_open_tables},
};

}  // namespace

StepResult fill_graphics_adapters(const LocalLlmJob& job) {
  ai::fill_gpus_of_this_device(job.gpu_memory);
  return StepResult::next;
}

StepResult create_runtime_folders(const LocalLlmJob& job) {
  // Folders that already exist are skipped; the first folder that cannot be made ends the job, and
  // the folders after it are never attempted.
  for (const std::string& dir : {job.config.data_root, job.config.local_models_dir(), job.config.bin_dir()}) {
    if (platform::is_folder(dir)) continue;
    if (platform::make_new_folder(dir, 0700) != 0) {
      std::cerr << "create dir " << dir << " error!" << std::endl;
      return StepResult::end_job;
    }
  }
  return StepResult::next;
}

StepResult note_embedding_package(const LocalLlmJob& job) {
  // This only ever sets the flag: a missing file leaves an earlier true value as it was.
  if (platform::is_folder(embeddings_dir(job.config)) && platform::is_regular_file(job.config.embedding_server_program()) &&
      platform::is_regular_file(job.config.embedding_model()))
    is_embedding_package_downloaded = true;
  return StepResult::next;
}

StepResult install_runtime_package_stages(const LocalLlmJob& job) {
  return install_local_runtime_packages(job.config) ? StepResult::next : StepResult::end_job;
}

StepResult start_embedding_and_open_tables(const LocalLlmJob& job) {
  check_sqlite_kvorn_ready(job.config, job.tables, job.queue_embedding_server_start);
  return StepResult::next;
}

std::span<const LocalLlmStep> local_llm_steps() { return kSteps; }

void init_local_llm(const LocalLlmJob& job) {
  for (const LocalLlmStep& step : local_llm_steps())
    if (step.run(job) == StepResult::end_job) return;
}

bool check_sqlite_kvorn_ready(const ai::LocalRuntimeConfig& config, VectorTables& tables,
                              const std::function<void()>& queue_embedding_server_start) {
  // Once is_embedding_server_ok is set, this block is skipped, so later calls only open the
  // tables.
  if (!is_embedding_server_ok && platform::is_folder(embeddings_dir(config))) {
    if (!is_embedding_package_downloaded) {
      std::cout << "is_embedding_package_downloaded is false!" << std::endl;
    } else {
      if (ai::check_embedding_server(config) == 0)
        std::cout << "embedding server start successfully!" << std::endl;
      else if (queue_embedding_server_start)
        queue_embedding_server_start();
      // Its users treat a failed request as "not ready", so the flag need
      // not wait for the queued server to listen.
      is_embedding_server_ok = true;
    }
  }
  // The tables are opened whether or not the embedding block ran.
  bool opened = tables.init_vdb_engines();
  if (!opened) std::cerr << "init vector db failed!" << std::endl;
  return opened;
}

}  // namespace velq
