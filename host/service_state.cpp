#include "host/service_state.h"

#include "host/startup_config.h"
#include "platform/environment.h"
#include "platform/process_lookup.h"

const std::string velquarin_version = "v1.5.0";
const uint64_t kMaxCharactersLength = 16384;
const int32_t k_threads_pool_size = 8;
const int32_t k_agent_task_pool_size = 1;
const int32_t k_mydocs_embedding_pool_size = 1;

int32_t port = velq::kDefaultHttpPort;
int32_t embedding_server_port = velq::kDefaultEmbeddingServerPort;

std::string local_llm_root_dir;
std::string zotero_data_dir;
std::string obsidian_data_dir;
std::string parsed_pages_vdb_dir;
std::string general_text_index_dir;
std::string private_text_index_dir;
std::string obsidian_text_index_dir;
std::string zotero_path;

std::string kNetwork = "global";
std::mutex g_settings_mutex;

int32_t k_indexing_workers = velq::indexing_workers_from(velq::platform::env_value("VELQUARIN_INDEX_WORKERS"));
std::string k_pdf_worker_path = velq::pdf_worker_path_from(velq::platform::env_value("VELQUARIN_PDF_WORKER"),
                                                           velq::platform::current_executable_path());

// Constructed after the size constants above (same translation unit, in
// order); no thread runs until start_worker_pools.
AgentThreadPool thread_pool(static_cast<size_t>(k_threads_pool_size));
AgentThreadPool agent_task_thread_pool(static_cast<size_t>(k_agent_task_pool_size));
AgentThreadPool mydocs_embedding_thread_pool(static_cast<size_t>(k_mydocs_embedding_pool_size));

namespace velq {

std::string load_setting(const std::string& setting) {
  std::lock_guard lock(g_settings_mutex);
  return setting;
}

void store_setting(std::string& setting, std::string value) {
  std::lock_guard lock(g_settings_mutex);
  setting = std::move(value);
}

void start_worker_pools() {
  thread_pool.start();
  agent_task_thread_pool.start();
  mydocs_embedding_thread_pool.start();
}

}  // namespace velq
