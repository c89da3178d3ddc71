#include "host/service_state.h"

#include <thread>

#include "host/startup_config.h"
#include "ingest/office_chunks.h"
#include "ingest/pdf_worker_count.h"

const std::string velquarin_version = "v1.5.0";
const uint64_t kMaxCharactersLength = velq::kOfficeChunkBytes;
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

int32_t k_indexing_workers = 0;
std::string k_pdf_worker_path;
std::shared_ptr<velq::LostPdfs> k_lost_pdfs = std::make_shared<velq::LostPdfs>();
// Sized again by publish_settings; until then (unit tests of handlers) the
// fixed maximum.
std::shared_ptr<velq::PdfWorkerSlots> k_pdf_worker_slots =
    std::make_shared<velq::PdfWorkerSlots>(velq::kMaxPdfWorkers);

// Constructed after the size constants above (same translation unit, in
// order); no thread runs until start_worker_pools.
AgentThreadPool thread_pool(static_cast<size_t>(k_threads_pool_size));
AgentThreadPool agent_task_thread_pool(static_cast<size_t>(k_agent_task_pool_size));
AgentThreadPool mydocs_embedding_thread_pool(static_cast<size_t>(k_mydocs_embedding_pool_size));

namespace velq {
namespace {

Settings& published() {
  static Settings settings;
  return settings;
}

}  // namespace

void publish_settings(Settings settings) {
  port = settings.port;
  embedding_server_port = settings.embedding_server_port;
  local_llm_root_dir = settings.folders.data_root;
  zotero_data_dir = settings.folders.zotero;
  obsidian_data_dir = settings.folders.vault;
  parsed_pages_vdb_dir = settings.folders.vectors;
  general_text_index_dir = settings.folders.general_index;
  private_text_index_dir = settings.folders.private_index;
  obsidian_text_index_dir = settings.folders.obsidian_index;
  k_indexing_workers = settings.indexing_workers;
  k_pdf_worker_path = settings.pdf_worker_program.value_or("");
  k_pdf_worker_slots = std::make_shared<velq::PdfWorkerSlots>(
      velq::pdf_worker_cap(std::thread::hardware_concurrency(), settings.indexing_workers));
  published() = std::move(settings);
}

const Settings& service_settings() { return published(); }

namespace {
// Never destroyed: the process ends without unwinding, and a job may still
// be inside a transfer when it does.
HttpClient* g_outbound_client = nullptr;
}  // namespace

std::string start_outbound_client(const HttpClientConfig& config) {
  init_http_client_library();
  g_outbound_client = new HttpClient(config);
  return g_outbound_client->ca_file_problem();
}

const HttpClient& outbound_client() {
  if (g_outbound_client) return *g_outbound_client;
  // Unit tests of handlers run without start-up: they get a default client.
  static const HttpClient* fallback = new HttpClient();
  return *fallback;
}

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
