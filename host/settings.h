#pragma once
// The service's settings: every environment variable it reads, read once at
// start-up into one immutable value. Layers below host/ never see the
// environment; start-up hands them the plain values they need.
//
// The rows of setting_rows() are the README's settings table, word for word
// (a test compares them), so a new setting is added in three places that a
// test keeps together: a field here, its reading in read_settings, its row.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ai/agent_request.h"
#include "ai/provider_endpoints.h"
#include "ai/provider_listing.h"
#include "ai/runtime_install.h"
#include "common/http_client.h"
#include "host/startup_config.h"
#include "ingest/pdf_worker_client.h"
#include "library/group_store.h"
#include "platform/environment.h"

namespace velq {

// The single-instance guard's name when QUILLMERE_INSTANCE_NAME is unset.
inline constexpr const char* kDefaultInstanceName = "Global_duejrle_MyAppMutex";

struct Settings {
  // Listening: address, access policy and body cap, and the port settled
  // from the argument and QUILLMERE_HTTP_PORT.
  HttpSettings http;
  int32_t port = kDefaultHttpPort;
  int32_t embedding_server_port = kDefaultEmbeddingServerPort;
  // Bound on connecting to the embedding server and on each wait for its
  // reply bytes.
  int32_t embedding_timeout_s = 60;

  // The machine-wide name only one running service may hold.
  std::string instance_name = kDefaultInstanceName;

  ServiceFolders folders;
  std::string public_folder;  // base of <PUBLIC>/Documents/Velquarin/temp_bin

  // Outbound calls: the extra CA bundle trusted besides the system store
  // (QUILLMERE_CA_FILE) and the hosts never proxied.
  HttpClientConfig outbound;

  // Adapter memory that replaces the sysfs probe; nullopt: probe.
  std::optional<std::vector<uint64_t>> gpu_memory;

  // The local model runtime: the chat server's port (the endpoint of the
  // provider "Local LLM" follows it unless set), how long a stopped chat
  // server gets between SIGTERM and SIGKILL, and the model hub mirror that
  // downloads use once the network region "china" was chosen.
  int32_t llm_server_port = 8080;
  int32_t server_stop_timeout_s = 5;
  // How long a download program left by an earlier run may go without its
  // files growing before it is stopped and the download started again.
  int32_t download_stall_timeout_s = 600;
  std::string model_mirror_url = "https://hf-mirror.com";
  // What the packager supplies for the runtime's packages: the release
  // package's host, the SHA-256 pins, the server package's file name, and
  // the release fetch's timeouts.
  ai::RuntimePackages runtime_packages;
  // The "Gemini" entry's URL in the provider listing.
  std::string gemini_listing_url = ai::kDefaultGeminiListingUrl;

  // The bytes one agent task id may hold over all its requests.
  uint64_t max_task_bytes = ai::kDefaultMaxTaskBytes;
  // The bytes all agent tasks may hold together.
  uint64_t max_all_tasks_bytes = ai::kDefaultMaxAllTasksBytes;

  // The chat endpoint of each model provider (openai_api_url ...
  // localllm_api_url) and the limits of a call to one.
  ai::ProviderEndpoints provider_endpoints;
  ai::ProviderTimeouts provider_timeouts;

  // PDF worker processes per indexing batch; 0 lets the consumer choose.
  int32_t indexing_workers = 0;
  // The program started as "<program> --pdf-worker"; nullopt: no worker
  // processes, PDFs are parsed in the service's own process.
  std::optional<std::string> pdf_worker_program;
  bool pdf_worker_lowers_priority = true;
  // Longest wait for one PDF's reply from a worker; past it the worker is
  // killed and the PDF skipped.
  int32_t pdf_timeout_s = kDefaultPdfTimeoutSeconds;
  // Page text indexed from one PDF; the rest of the file is cut.
  uint64_t max_file_text_bytes = kDefaultMaxFileTextBytes;
  // Most memory a worker may hold; past it the worker is killed and the PDF
  // counted failed.
  uint64_t pdf_worker_memory_bytes = kDefaultPdfWorkerMemoryBytes;

  // The bound on a group store file's size that a push may not pass.
  uint64_t group_store_max_bytes = quillmere_rpc::kDefaultGroupStoreMaxBytes;
  // The memory that the kept readings of all group stores share.
  uint64_t group_cache_bytes = quillmere_rpc::kDefaultGroupStoreCacheBytes;

  // The index engine's two settings, handed to it before any index exists.
  int32_t realtime_search_ms = 5000;
  uint64_t resident_budget = 734003200;

  // One line per value that was ignored for its default.
  std::vector<std::string> warnings;
};

struct SettingsReading {
  Settings settings;
  // Set when start-up must refuse to run: the one line to print.
  std::optional<std::string> error;
};

// Reads every setting from env. args are the command line after the
// program name (a single port argument); own_executable is this program's
// path (the PDF workers' default program; "/proc/self/exe" when unknown, so
// that the program is never looked up in PATH).
SettingsReading read_settings(const platform::EnvLookup& env, const std::vector<std::string>& args,
                              const std::optional<std::string>& own_executable);

// VELQUARIN_INDEX_NICE, also read by a PDF worker for itself.
bool pdf_worker_lowers_priority_from(const platform::EnvLookup& env);

// A row of the README's settings table: Markdown text of its three columns.
struct SettingRow {
  std::string_view variable;
  std::string_view default_value;
  std::string_view meaning;
};
std::span<const SettingRow> setting_rows();
// "| variable | default | meaning |"
std::string markdown_row(const SettingRow& row);

}  // namespace velq
