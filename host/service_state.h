#pragma once
// Process-wide settings and worker pools of the service. They exist before
// main runs, also in the PDF worker mode, where they stay idle.
//
// Start-up writes the settings once (velq::publish_settings), before any
// job, thread or request exists; afterwards they are only read. The exceptions are zotero_data_dir,
// obsidian_data_dir (replaced by "/init") and kNetwork (replaced by
// "/checkNetwork"): every read and write of those three copies the value
// with velq::load_setting / velq::store_setting, under g_settings_mutex.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "common/thread_pool.h"
#include "host/settings.h"
#include "ingest/lost_pdfs.h"
#include "ingest/pdf_worker_slots.h"

// Fixed values.
extern const std::string velquarin_version;
extern const uint64_t kMaxCharactersLength;  // bytes of one office-file text chunk
extern const int32_t k_threads_pool_size;
extern const int32_t k_agent_task_pool_size;
extern const int32_t k_mydocs_embedding_pool_size;

// Ports: the HTTP port settled at start-up, and the local embedding server's.
extern int32_t port;
extern int32_t embedding_server_port;

// Folders, all set by main from the data root and the home folder.
extern std::string local_llm_root_dir;  // the data root
extern std::string zotero_data_dir;     // guarded by g_settings_mutex
extern std::string obsidian_data_dir;   // guarded by g_settings_mutex
extern std::string parsed_pages_vdb_dir;
extern std::string general_text_index_dir;
extern std::string private_text_index_dir;
extern std::string obsidian_text_index_dir;
// Never set by the service; stays empty.
extern std::string zotero_path;

// The network region, "global" until "/checkNetwork" changes it; guarded by
// g_settings_mutex.
extern std::string kNetwork;

// Guards the three settings above that requests change. Held only for a
// copy; never held while another lock is taken.
extern std::mutex g_settings_mutex;

// Number of PDF worker children per batch: 0 lets the documents consumer
// choose (VELQUARIN_INDEX_WORKERS).
extern int32_t k_indexing_workers;
// The program started as a PDF worker (VELQUARIN_PDF_WORKER, else our own
// executable); empty when PDFs are parsed in the service's own process.
extern std::string k_pdf_worker_path;
// The PDFs a worker was lost on in this run: neither ingestion nor the
// first-page reads of "/init" send them to a worker again.
extern std::shared_ptr<velq::LostPdfs> k_lost_pdfs;
// The one cap on live PDF workers, shared by ingestion's batches and the
// first-page reads of "/init": VELQUARIN_INDEX_WORKERS when set, else the
// most the worker-count rule gives at any hour.
extern std::shared_ptr<velq::PdfWorkerSlots> k_pdf_worker_slots;

// The three pools. Their workers start when main calls
// velq::start_worker_pools() in service mode (or at a pool's first enqueue).
extern AgentThreadPool thread_pool;                   // start-up jobs, downloads, servers, vault builds
extern AgentThreadPool agent_task_thread_pool;        // agent model calls, one at a time
extern AgentThreadPool mydocs_embedding_thread_pool;  // embedding jobs of the documents consumer

namespace velq {

// Every setting as read at start-up. publish_settings runs once, before any
// job, thread or request exists, and also fills the globals above; the value
// never changes afterwards, so readers need no lock. Before publication (unit
// tests of handlers) it holds the defaults.
void publish_settings(Settings settings);
const Settings& service_settings();

// Copies of a setting guarded by g_settings_mutex.
std::string load_setting(const std::string& setting);
void store_setting(std::string& setting, std::string value);

void start_worker_pools();

// The one client of every outbound call (providers, model servers, hubs,
// downloads). start_outbound_client runs once at start-up, before any thread
// exists, with the published settings' outbound configuration; it returns
// why the configured CA file cannot be used ("" when it can or none is set).
std::string start_outbound_client(const HttpClientConfig& config);
const HttpClient& outbound_client();

}  // namespace velq
