#pragma once
// How start-up turns the command line and the environment into settings.
// Pure functions of their inputs, so every rule can be tested from a table.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ingest/page_text_budget.h"
#include "platform/environment.h"
#include "server/http_server.h"

namespace velq {

inline constexpr int32_t kDefaultHttpPort = 9080;
inline constexpr int32_t kDefaultEmbeddingServerPort = 9099;

// The leading-number rule: optional leading white space, an optional sign,
// decimal digits; whatever follows the digits is ignored. nullopt when no
// digit leads or the value does not fit in 32 bits.
std::optional<int32_t> parse_leading_int(std::string_view text);

bool is_valid_port(int64_t port);

// A byte count setting: decimal digits only (blanks around them allowed),
// above zero and at most 19 digits; nullopt otherwise.
std::optional<uint64_t> parse_positive_byte_count(std::string_view text);

// The byte count setting name: unset, fallback; set to a positive byte
// count, that; set to anything else, fallback and a warning naming both.
uint64_t byte_count_setting(const platform::EnvLookup& env, const std::string& name, uint64_t fallback,
                            std::vector<std::string>& warnings);

// A whole number of seconds setting: unset, fallback; set to plain decimal
// digits from lowest to highest, that; set to anything else, fallback and
// a warning naming both.
int32_t seconds_setting(const platform::EnvLookup& env, const std::string& name, int32_t fallback, int32_t lowest,
                        int32_t highest, std::vector<std::string>& warnings);

struct PortChoice {
  int32_t port = kDefaultHttpPort;
  // Set when a single argument yields no number and no environment port
  // replaced it: start-up must refuse to run.
  std::optional<std::string> bad_argument;
};

// 9080; with exactly one argument, that argument; then QUILLMERE_HTTP_PORT
// when it yields a number. Two or more arguments are ignored. args excludes
// the program name. The range is checked by the caller (is_valid_port).
PortChoice resolve_port(const std::vector<std::string>& args, const std::optional<std::string>& env_port);

struct ServiceFolders {
  std::string data_root;  // local_llm_root_dir
  std::string zotero;     // the reference manager's folder
  std::string vault;      // the notes vault
  std::string vectors;
  std::string general_index;
  std::string private_index;
  std::string obsidian_index;
};

// The data root is the home folder followed by "/.velquarin", or
// QUILLMERE_ROOT_DIR when set and not empty; the reference manager's folder
// is home "/Zotero"; the vault is home "/Documents/Obsidian Vault", or
// QUILLMERE_OBSIDIAN_VAULT when set and not empty. Without a home folder the
// folders built from it are empty; nullopt when there is no data root at all.
std::optional<ServiceFolders> resolve_folders(const platform::EnvLookup& env);

// VELQUARIN_INDEX_WORKERS: 0 when unset or no number (the consumer then
// chooses), otherwise from 1 to kMaxPdfWorkers; a larger number is cut to
// that, with a warning.
int32_t indexing_workers_from(const std::optional<std::string>& value, std::vector<std::string>& warnings);

// The program started as a PDF worker: VELQUARIN_PDF_WORKER when it holds
// more than blanks; nullopt (no worker processes, parse in process) when it
// is set to nothing else; when unset, our own executable's path, else
// "/proc/self/exe" (never a name looked up in PATH).
std::optional<std::string> pdf_worker_program_from(const std::optional<std::string>& setting,
                                                   const std::optional<std::string>& own_executable);

inline constexpr int32_t kDefaultBodyStallTimeoutSeconds = 30;
inline constexpr int32_t kMaxBodyStallTimeoutSeconds = 3600;

struct HttpSettings {
  std::string host = kDefaultHttpHost;
  AccessPolicy access;
  uint64_t max_body_bytes = kDefaultMaxBodyBytes;
  uint64_t body_budget_bytes = kDefaultBodyBudgetBytes;  // never below max_body_bytes
  // How long a body being read may go without its share of bytes.
  int32_t body_stall_timeout_s = kDefaultBodyStallTimeoutSeconds;
  std::vector<std::string> warnings;  // one line per setting ignored
};

// QUILLMERE_HTTP_HOST, QUILLMERE_ALLOWED_HOSTS, QUILLMERE_ALLOWED_ORIGINS,
// QUILLMERE_MAX_BODY_BYTES, QUILLMERE_BODY_BUDGET_BYTES,
// QUILLMERE_BODY_STALL_TIMEOUT_S (1 to kMaxBodyStallTimeoutSeconds).
HttpSettings http_settings_from(const platform::EnvLookup& env);

inline constexpr int32_t kDefaultPdfTimeoutSeconds = 300;
inline constexpr int32_t kMaxPdfTimeoutSeconds = 86400;
// QUILLMERE_PDF_TIMEOUT_S: the seconds a PDF worker gets for one PDF, from 1
// to kMaxPdfTimeoutSeconds (larger values are cut to it); any other value
// keeps 300, with a warning.
int32_t pdf_timeout_seconds_from(const platform::EnvLookup& env, std::vector<std::string>& warnings);

// QUILLMERE_MAX_FILE_TEXT_BYTES: the page text indexed from one PDF, a
// positive byte count; any other value keeps kDefaultMaxFileTextBytes
// (64 MiB), with a warning.
uint64_t max_file_text_bytes_from(const platform::EnvLookup& env, std::vector<std::string>& warnings);
inline constexpr uint64_t kMinPdfWorkerMemoryBytes = uint64_t{16} << 20;
// QUILLMERE_PDF_WORKER_MEMORY_BYTES: the most memory a PDF worker may hold,
// a decimal byte count of at least kMinPdfWorkerMemoryBytes (less than a
// worker needs to start); any other value keeps kDefaultPdfWorkerMemoryBytes,
// with a warning.
uint64_t pdf_worker_memory_bytes_from(const platform::EnvLookup& env, std::vector<std::string>& warnings);

// QUILLMERE_EMBEDDING_SERVER_PORT when it is a valid port, else 9099 (and a
// warning when it was set).
int32_t embedding_server_port_from(const platform::EnvLookup& env, std::vector<std::string>& warnings);

// "host:port", with IPv6 hosts in brackets.
std::string address_text(const std::string& host, int64_t port);

}  // namespace velq
