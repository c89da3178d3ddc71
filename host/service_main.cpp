#include "host/service_main.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "ai/agent_db.h"
#include "ai/embedding_server.h"
#include "ai/local_model_catalogue.h"
#include "ai/provider_client.h"
#include "host/agent_tasks_start.h"
#include "server/http_server.h"
#include "host/init_local_llm.h"
#include "host/local_runtime.h"
#include "host/route_table.h"
#include "host/service_state.h"
#include "host/settings.h"
#include "host/startup_config.h"
#include "host/vector_engine_slots.h"
#include "host/vector_services.h"
#include "ingest/docs_consumer.h"
#include "ingest/pdf_library.h"
#include "library/group_store.h"
#include "library/obsidian_vault.h"
#include "library/source_index.h"
#include "rpc/index_change.h"
#include "textindex/global_indexes.h"
#include "textindex/inverted_index.h"
#include "platform/environment.h"
#include "platform/file_system.h"
#include "platform/instance_guard.h"
#include "platform/net_address.h"
#include "platform/private_folder.h"
#include "platform/process.h"
#include "platform/process_lookup.h"

namespace {

constexpr int kExitGuard = 1;
constexpr int kExitConfiguration = 2;

// Ends start-up with one line on standard error.
[[noreturn]] void fail_start(const std::string& line, int code) {
  std::cerr << line << std::endl;
  velq::platform::exit_now(code);
}

velq::platform::InstanceGuard take_instance_guard(const std::string& name) {
  auto guard = velq::platform::InstanceGuard::acquire(name);
  switch (guard.status()) {
    case velq::platform::InstanceGuard::Status::Acquired:
      break;
    case velq::platform::InstanceGuard::Status::AlreadyHeld:
      fail_start("Application Error: Another instance of the application is already running.", kExitGuard);
    case velq::platform::InstanceGuard::Status::Failed:
      fail_start("Application Error: Could not create application mutex.", kExitGuard);
  }
  return guard;
}

// The start-up jobs open files in the data root: it must exist before they
// are queued. A data root that others may open (made by an older version, or
// by hand) holds the user's library and indexes: it is narrowed to its owner.
void prepare_data_root(const std::string& root) {
  if (int err = velq::platform::create_directories(root, 0700))
    fail_start("Cannot create the data root " + root + ": " + std::strerror(err), kExitConfiguration);
  auto made_private = velq::platform::make_folder_private(root);
  using Outcome = velq::platform::PrivateFolderResult::Outcome;
  if (made_private.outcome == Outcome::Narrowed) {
    char old_mode[8];
    std::snprintf(old_mode, sizeof old_mode, "%04o", static_cast<unsigned>(made_private.old_mode));
    std::cout << "Data root " << root << " had mode " << old_mode << "; set to 0700" << std::endl;
  } else if (made_private.outcome == Outcome::Failed) {
    std::cerr << "Warning: cannot make the data root " << root << " private: " << std::strerror(made_private.error)
              << std::endl;
  }
}

// The fourth start-up job: the stored indexes. The agent database was opened
// by main before the server listens (so no request meets a missing
// connection); whatever became of it, the indexes load: the documents
// consumer waits for them.
void init_sqlite3(const std::string& shared, const std::string& priv, const std::string& vaultIndex,
                  const std::string& vaultFolder) {
  // Requests wait for each load's latch: a failed library load must not
  // leave the vault's unset.
  try {
    load_index(shared, priv);
  } catch (const std::exception& e) {
    std::cerr << "[Index] the library indexes were not loaded: " << e.what() << std::endl;
  }
  quillmere_load_obsidian_index(vaultIndex, vaultFolder);
}

// The second start-up job: the local runtime, ending with the embedding
// server and the vector tables. The server's own start returns once its
// process runs (a thread of its own waits for it).
void run_local_llm_job() {
  auto queue_server_start = [] {
    (void)thread_pool.enqueue([] { velq::ai::start_embedding_server(velq::local_runtime_config()); });
  };
  velq::init_local_llm(
      {velq::local_runtime_config(), velq::service_settings().gpu_memory, velq::vdb_engines(), queue_server_start});
}

// The PDF library and the shared and private indexes load side by side on
// the pool; nothing waits for them.
void queue_startup_jobs() {
  (void)thread_pool.enqueue([] { velq::ai::checkAllLocalModels(velq::local_runtime_config()); });
  (void)thread_pool.enqueue(run_local_llm_job);
  std::string zotero = zotero_data_dir;
  (void)thread_pool.enqueue([zotero] { init_velquarin_mcp_server(zotero); });
  std::string shared = general_text_index_dir;
  std::string priv = private_text_index_dir;
  std::string vaultIndex = obsidian_text_index_dir;
  std::string vaultFolder = velq::load_setting(obsidian_data_dir);
  (void)thread_pool.enqueue(
      [shared, priv, vaultIndex, vaultFolder] { init_sqlite3(shared, priv, vaultIndex, vaultFolder); });
}

// The documents consumer runs for the life of the process; it is never
// joined, since the process only ever ends by being killed.
void start_docs_consumer(const velq::Settings& s) {
  velq::DocsConsumerOptions options;
  options.pdf_worker_program = k_pdf_worker_path;
  options.indexing_workers = k_indexing_workers;
  options.pdf_timeout = std::chrono::seconds(s.pdf_timeout_s);
  options.max_file_text_bytes = s.max_file_text_bytes;
  options.pdf_worker_memory_bytes = s.pdf_worker_memory_bytes;
  options.lost_pdfs = k_lost_pdfs;
  options.worker_slots = k_pdf_worker_slots;
  options.vectors = velq::docs_consumer_vector_hooks();
  // A batch's new items are visible to every method once indexStatus says
  // ready, as after a group push.
  options.publish_change = [](InvertedIndex& index) { quillmere_rpc::publish_library_change(index); };
  new std::thread(mydocs_processing_task, std::move(options));
}

[[noreturn]] void serve(const velq::Settings& s) {
  velq::HttpServerSettings settings;
  settings.host = s.http.host;
  settings.port = s.port;
  settings.access = s.http.access;
  settings.max_body_bytes = s.http.max_body_bytes;
  settings.body_budget_bytes = s.http.body_budget_bytes;
  settings.body_stall_timeout = std::chrono::seconds(s.http.body_stall_timeout_s);
  // Never destroyed: the process ends without unwinding.
  auto* server = new velq::HttpServer(settings);
  velq::register_routes(*server);
  std::string address = velq::address_text(settings.host, settings.port);
  if (!server->bind())
    fail_start("Cannot listen on " + address + ": " + std::strerror(server->bind_error()), kExitConfiguration);
  if (!velq::platform::is_loopback_literal(settings.host) && settings.host != "localhost")
    std::cerr << "Warning: listening on " << address << ", reachable from other machines" << std::endl;
  std::cout << "velquarin-agent " << velquarin_version << " listening on http://" << address << std::endl;
  bool served = server->listen();
  // Only a failed accept loop gets here. The pools and the index threads
  // never end, so nothing is joined: the process ends at once.
  fail_start("Stopped listening on " + address, served ? 0 : kExitConfiguration);
}

}  // namespace

int run_service(int argc, char** argv) {
  // The service is only ever killed: a diagnostic must not wait in a buffer.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  velq::SettingsReading reading = velq::read_settings(
      velq::platform::process_env(), std::vector<std::string>(argv + 1, argv + argc),
      velq::platform::current_executable_path());
  if (reading.error) fail_start(*reading.error, kExitConfiguration);
  // Before anything else touches the data root or a port.
  auto guard = take_instance_guard(reading.settings.instance_name);
  for (const auto& w : reading.settings.warnings) std::cerr << "Warning: " << w << std::endl;
  velq::publish_settings(std::move(reading.settings));
  const velq::Settings& settings = velq::service_settings();
  prepare_data_root(settings.folders.data_root);
  if (std::string problem = velq::start_outbound_client(settings.outbound); !problem.empty())
    std::cerr << "Warning: " << problem << std::endl;

  velq::ai::fill_built_in_local_models();
  velq::load_vector_engine(settings.folders.data_root);
  try {
    velq::start_worker_pools();
  } catch (const std::exception& e) {
    fail_start(std::string("Cannot start the worker pools: ") + e.what(), kExitConfiguration);
  }
  // The document indexes and their background threads exist before any job
  // or request can use them.
  velq::set_engine_settings({settings.realtime_search_ms, settings.resident_budget});
  velq::start_global_indexes(settings.folders.data_root);
  quillmere_rpc::set_group_store_root(settings.folders.data_root);
  quillmere_rpc::set_group_store_max_bytes(settings.group_store_max_bytes);
  quillmere_rpc::set_group_store_cache_bytes(settings.group_cache_bytes);
  if (const size_t leftovers = quillmere_rpc::remove_group_store_leftovers(); leftovers > 0)
    std::cerr << "[groups] removed " << leftovers << " temporary store file(s) left by an interrupted push"
              << std::endl;
  velq::set_vault_index_folder(settings.folders.data_root, settings.folders.obsidian_index);
  velq::set_vault_index_provider([] { return quillmere_obsidian_index_ptr(); });
  velq::ai::init_agent_database(settings.folders.data_root, settings.max_all_tasks_bytes);
  velq::ai::set_provider_call_context({&velq::outbound_client(), velq::ai::agent_db_path(settings.folders.data_root),
                                       settings.provider_timeouts, &velq::ai::all_tasks_status, velq::ai::sqlite_db});
  queue_startup_jobs();
  try {
    velq::start_agent_tasks(settings);
  } catch (const std::exception& e) {
    fail_start(std::string("Cannot start the agent consumer: ") + e.what(), kExitConfiguration);
  }
  try {
    start_docs_consumer(settings);
  } catch (const std::exception& e) {
    fail_start(std::string("Cannot start the documents consumer: ") + e.what(), kExitConfiguration);
  }
  serve(settings);
}
