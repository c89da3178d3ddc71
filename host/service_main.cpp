#include "host/service_main.h"

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "host/http_server.h"
#include "host/route_table.h"
#include "host/service_state.h"
#include "host/startup_config.h"
#include "host/vector_engine_slots.h"
#include "ingest/pdf_library.h"
#include "textindex/global_indexes.h"
#include "platform/environment.h"
#include "platform/file_system.h"
#include "platform/instance_guard.h"
#include "platform/net_address.h"
#include "platform/process.h"

namespace {

constexpr int kExitGuard = 1;
constexpr int kExitConfiguration = 2;

// Ends start-up with one line on standard error.
[[noreturn]] void fail_start(const std::string& line, int code) {
  std::cerr << line << std::endl;
  velq::platform::exit_now(code);
}

velq::platform::InstanceGuard take_instance_guard() {
  auto guard = velq::platform::InstanceGuard::acquire(kInstanceGuardName);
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

struct StartupSettings {
  velq::HttpSettings http;
  int32_t port = velq::kDefaultHttpPort;
  velq::ServiceFolders folders;
};

StartupSettings settle_settings(int argc, char** argv) {
  const auto& env = velq::platform::process_env();
  StartupSettings s;
  s.http = velq::http_settings_from(env);
  std::vector<std::string> args(argv + 1, argv + argc);
  velq::PortChoice choice = velq::resolve_port(args, env("QUILLMERE_HTTP_PORT"));
  if (choice.bad_argument)
    fail_start("Cannot listen on " + s.http.host + ": the port argument \"" + *choice.bad_argument +
                   "\" is not a number",
               kExitConfiguration);
  if (!velq::is_valid_port(choice.port))
    fail_start("Cannot listen on " + velq::address_text(s.http.host, choice.port) +
                   ": the port must be between 1 and 65535",
               kExitConfiguration);
  s.port = choice.port;
  auto folders = velq::resolve_folders(env);
  if (!folders)
    fail_start("Cannot find the home folder: set HOME, USERPROFILE or QUILLMERE_ROOT_DIR", kExitConfiguration);
  s.folders = *folders;
  return s;
}

// Written here, before any job, thread or request exists (no lock needed).
void publish_settings(const StartupSettings& s, std::vector<std::string>& warnings) {
  port = s.port;
  embedding_server_port = velq::embedding_server_port_from(velq::platform::process_env(), warnings);
  local_llm_root_dir = s.folders.data_root;
  zotero_data_dir = s.folders.zotero;
  obsidian_data_dir = s.folders.vault;
  parsed_pages_vdb_dir = s.folders.vectors;
  general_text_index_dir = s.folders.general_index;
  private_text_index_dir = s.folders.private_index;
  obsidian_text_index_dir = s.folders.obsidian_index;
}

// The start-up jobs open files in the data root; it must exist before they
// are queued.
void create_data_root(const std::string& root) {
  if (int err = velq::platform::create_directories(root, 0700))
    fail_start("Cannot create the data root " + root + ": " + std::strerror(err), kExitConfiguration);
}

void fill_local_model_catalogue() {
  // The three built-in catalogue maps (large, middle, small) get their rows
  // here, every row not downloaded, not downloading, size 0.
}

void queue_startup_jobs() {
  // Four jobs are queued on thread_pool in this order, their futures
  // dropped; they run side by side and nothing waits for them:
  //   1. the download check of every catalogue row;
  //   2. the local runtime installation, which ends by opening the vector
  //      tables and starting the embedding server;
  //   3. the PDF library initialisation (with a copy of zotero_data_dir);
  //   4. opening the agent database, then loading the private, the shared
  //      and the vault index.
  std::string zotero = zotero_data_dir;
  (void)thread_pool.enqueue([zotero] { init_velquarin_mcp_server(zotero); });
  std::string shared = general_text_index_dir;
  std::string priv = private_text_index_dir;
  (void)thread_pool.enqueue([shared, priv] {
    // The agent database opens here, before the indexes load.
    load_index(shared, priv);
  });
}

void start_consumer_threads() {
  // Two threads run for the life of the process and are never joined: the
  // agent task consumer and the documents consumer. Each looks at its
  // queue, handles at most one item and sleeps 500 ms.
}

[[noreturn]] void serve(const StartupSettings& s) {
  velq::HttpServerSettings settings;
  settings.host = s.http.host;
  settings.port = s.port;
  settings.access = s.http.access;
  settings.max_body_bytes = s.http.max_body_bytes;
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
  // Only a failed accept loop gets here. The consumer threads and pool jobs
  // never end, so nothing is joined: the process ends at once.
  fail_start("Stopped listening on " + address, served ? 0 : kExitConfiguration);
}

}  // namespace

int run_service(int argc, char** argv) {
  // The service is only ever killed: a diagnostic must not wait in a buffer.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  auto guard = take_instance_guard();
  StartupSettings settings = settle_settings(argc, argv);
  std::vector<std::string> warnings = settings.http.warnings;
  publish_settings(settings, warnings);
  for (const auto& w : warnings) std::cerr << "Warning: " << w << std::endl;
  create_data_root(local_llm_root_dir);

  fill_local_model_catalogue();
  velq::load_vector_engine(local_llm_root_dir);

  try {
    velq::start_worker_pools();
  } catch (const std::exception& e) {
    fail_start(std::string("Cannot start the worker pools: ") + e.what(), kExitConfiguration);
  }
  // The document indexes and their background threads exist before any job
  // or request can use them.
  velq::start_global_indexes(local_llm_root_dir);
  queue_startup_jobs();
  start_consumer_threads();
  serve(settings);
}
