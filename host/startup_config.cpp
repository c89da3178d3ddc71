/*
 * Turns the command line and environment values into checked start-up values, where most readers
 * fold a rejected value into a fallback plus one warning line rather than an error. Two parsers
 * sit underneath: parse_leading_int, which ignores text after the digits, and
 * parse_positive_byte_count, which accepts digits only. seconds_setting and byte_count_setting
 * wrap them in the warn-and-fall-back pattern, and the named readers such as http_settings_from
 * add bounds and clamps of their own. Of the readers, resolve_port and resolve_folders signal
 * failure to the caller instead of warning.
 */
#include "host/startup_config.h"

#include <algorithm>

#include <cctype>
#include <limits>

#include "common/text_util.h"
#include "ingest/pdf_worker_client.h"
#include "ingest/pdf_worker_count.h"
#include "platform/process_lookup.h"

namespace velq {
namespace {

// Splits on commas, trims and lowercases each piece, and drops pieces left empty; with
// strip_trailing_slash every trailing slash goes too, so "Foo//, ,BAR" gives foo and bar. An unset
// value gives an empty list.
std::vector<std::string> comma_list(const std::optional<std::string>& value, bool strip_trailing_slash) {
  std::vector<std::string> out;
  if (!value) return out;
  for (const auto& piece : split(*value, ',')) {
    std::string item = velq::ascii_lower(trim(piece));
    while (strip_trailing_slash && !item.empty() && item.back() == '/') item.pop_back();
    if (!item.empty()) out.push_back(std::move(item));
  }
  return out;
}

}  // namespace

std::optional<int32_t> parse_leading_int(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
  int64_t value = 0;
  // The limit is one past INT32_MAX so that "-2147483648" can be read before it is negated; the
  // loop stops as soon as the value passes the limit, so a long run of digits never overflows
  // int64.
  constexpr int64_t kLimit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > kLimit) return std::nullopt;
  }
  if (negative) value = -value;
  // "2147483648" gets through the loop but fails here, while " 42abc" yields 42.
  if (value > std::numeric_limits<int32_t>::max() || value < std::numeric_limits<int32_t>::min()) return std::nullopt;
  return static_cast<int32_t>(value);
}

bool is_valid_port(int64_t port) { return port >= 1 && port <= 65535; }

std::optional<uint64_t> parse_positive_byte_count(std::string_view text) {
  const std::string v = trim(text);
  // At most 19 digits keeps stoull from overflowing, since every 19-digit number is below 2^64; a
  // sign, a unit suffix or inner blanks fail the digit check.
  if (v.empty() || v.size() > 19 || v.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  const uint64_t bytes = std::stoull(v);
  // "0" and "000" parse but are refused as not positive.
  if (bytes == 0) return std::nullopt;
  return bytes;
}

uint64_t byte_count_setting(const platform::EnvLookup& env, const std::string& name, uint64_t fallback,
                            std::vector<std::string>& warnings) {
  auto value = env(name);
  if (!value) return fallback;
  if (auto bytes = parse_positive_byte_count(*value)) return *bytes;
  warnings.push_back(name + " \"" + *value + "\" is not a positive byte count; using " + std::to_string(fallback));
  return fallback;
}

int32_t seconds_setting(const platform::EnvLookup& env, const std::string& name, int32_t fallback, int32_t lowest,
                        int32_t highest, std::vector<std::string>& warnings) {
  auto value = env(name);
  if (!value) return fallback;
  auto n = parse_leading_int(*value);
  // The round trip through to_string refuses what parse_leading_int alone would accept: "30s",
  // "+30", "030" and " 30" all warn and keep the fallback.
  if (n && *n >= lowest && *n <= highest && std::to_string(*n) == *value) return *n;
  warnings.push_back(name + " \"" + *value + "\" is not " + std::to_string(lowest) + " to " + std::to_string(highest) +
                     " seconds; using " + std::to_string(fallback));
  return fallback;
}

PortChoice resolve_port(const std::vector<std::string>& args, const std::optional<std::string>& env_port) {
  PortChoice choice;
  // Exactly one argument is read; none or several leave the default port.
  if (args.size() == 1) {
    if (auto n = parse_leading_int(args[0]))
      choice.port = *n;
    else
      choice.bad_argument = args[0];
  }
  // A numeric environment port wins over the argument and clears a bad one, so args {"abc"} with
  // QUILLMERE_HTTP_PORT "8000" starts on 8000; an environment value with no leading number is
  // ignored without a warning.
  if (env_port) {
    if (auto n = parse_leading_int(*env_port)) {
      choice.port = *n;
      choice.bad_argument.reset();
    }
  }
  return choice;
}

std::optional<ServiceFolders> resolve_folders(const platform::EnvLookup& env) {
  auto home = platform::home_folder(env);
  ServiceFolders f;
  if (auto root = platform::non_empty(env, "QUILLMERE_ROOT_DIR"))
    f.data_root = *root;
  else if (home)
    f.data_root = *home + "/.velquarin";
  else
    return std::nullopt;
  if (home) f.zotero = *home + "/Zotero";
  if (auto vault = platform::non_empty(env, "QUILLMERE_OBSIDIAN_VAULT"))
    f.vault = *vault;
  else if (home)
    f.vault = *home + "/Documents/Obsidian Vault";
  // The vector and index folders always sit under the data root, so QUILLMERE_ROOT_DIR moves all
  // four.
  f.vectors = f.data_root + "/vectors";
  f.general_index = f.data_root + "/standard-text-index";
  f.private_index = f.data_root + "/private-text-index";
  f.obsidian_index = f.data_root + "/obsidian-text-index";
  return f;
}

int32_t indexing_workers_from(const std::optional<std::string>& value, std::vector<std::string>& warnings) {
  if (!value) return 0;
  auto n = parse_leading_int(*value);
  // No leading number means 0, with no warning.
  if (!n) return 0;
  if (*n > kMaxPdfWorkers) {
    warnings.push_back("VELQUARIN_INDEX_WORKERS \"" + *value + "\" is more than " + std::to_string(kMaxPdfWorkers) +
                       " PDF workers; using " + std::to_string(kMaxPdfWorkers));
    return kMaxPdfWorkers;
  }
  // Zero and negative numbers are raised to 1 silently, so "-3" gives one worker while "abc" gives
  // 0.
  return *n < 1 ? 1 : *n;
}

std::optional<std::string> pdf_worker_program_from(const std::optional<std::string>& setting,
                                                   const std::optional<std::string>& own_executable) {
  if (setting) {
    // A value of blanks alone turns worker processes off; any other value is returned untrimmed.
    if (trim(*setting).empty()) return std::nullopt;
    return *setting;
  }
  if (own_executable && !own_executable->empty()) return *own_executable;
  return platform::kOwnExecutableLink;
}

HttpSettings http_settings_from(const platform::EnvLookup& env) {
  HttpSettings s;
  if (auto host = platform::non_empty(env, "QUILLMERE_HTTP_HOST")) s.host = trim(*host);
  s.access.allowed_hosts = comma_list(env("QUILLMERE_ALLOWED_HOSTS"), false);
  s.access.allowed_origins = comma_list(env("QUILLMERE_ALLOWED_ORIGINS"), true);
  s.max_body_bytes = byte_count_setting(env, "QUILLMERE_MAX_BODY_BYTES", kDefaultMaxBodyBytes, s.warnings);
  // Whether the budget was set is noted before reading it, so a default budget lifted to a larger
  // max body raises no warning while an explicit or unreadable one does.
  const bool budget = env("QUILLMERE_BODY_BUDGET_BYTES").has_value();
  s.body_budget_bytes = byte_count_setting(env, "QUILLMERE_BODY_BUDGET_BYTES", kDefaultBodyBudgetBytes, s.warnings);
  // The largest body allowed must fit alone, or it would wait for ever.
  if (s.body_budget_bytes < s.max_body_bytes) {
    if (budget)
      s.warnings.push_back("QUILLMERE_BODY_BUDGET_BYTES " + std::to_string(s.body_budget_bytes) +
                           " is below QUILLMERE_MAX_BODY_BYTES; using " + std::to_string(s.max_body_bytes));
    s.body_budget_bytes = s.max_body_bytes;
  }
  s.body_stall_timeout_s = seconds_setting(env, "QUILLMERE_BODY_STALL_TIMEOUT_S", kDefaultBodyStallTimeoutSeconds, 1,
                                           kMaxBodyStallTimeoutSeconds, s.warnings);
  return s;
}

int32_t pdf_timeout_seconds_from(const platform::EnvLookup& env, std::vector<std::string>& warnings) {
  auto value = env("QUILLMERE_PDF_TIMEOUT_S");
  if (!value) return kDefaultPdfTimeoutSeconds;
  auto n = parse_leading_int(*value);
  // Unlike seconds_setting, trailing text is allowed here, so "60s" gives 60, and values above
  // kMaxPdfTimeoutSeconds are cut without a warning.
  if (n && *n >= 1) return std::min(*n, kMaxPdfTimeoutSeconds);
  warnings.push_back("QUILLMERE_PDF_TIMEOUT_S \"" + *value + "\" is not a number of seconds; using " +
                     std::to_string(kDefaultPdfTimeoutSeconds));
  return kDefaultPdfTimeoutSeconds;
}

uint64_t max_file_text_bytes_from(const platform::EnvLookup& env, std::vector<std::string>& warnings) {
  return byte_count_setting(env, "QUILLMERE_MAX_FILE_TEXT_BYTES", kDefaultMaxFileTextBytes, warnings);
}

uint64_t pdf_worker_memory_bytes_from(const platform::EnvLookup& env, std::vector<std::string>& warnings) {
  auto value = env("QUILLMERE_PDF_WORKER_MEMORY_BYTES");
  if (!value) return kDefaultPdfWorkerMemoryBytes;
  auto bytes = parse_positive_byte_count(*value);
  // A value below kMinPdfWorkerMemoryBytes (16 MiB) is treated like an unreadable one: warning and
  // default.
  if (bytes && *bytes >= kMinPdfWorkerMemoryBytes) return *bytes;
  warnings.push_back("QUILLMERE_PDF_WORKER_MEMORY_BYTES \"" + *value + "\" is not a byte count of at least " +
                     std::to_string(kMinPdfWorkerMemoryBytes) + "; using " +
                     std::to_string(kDefaultPdfWorkerMemoryBytes));
  return kDefaultPdfWorkerMemoryBytes;
}

int32_t embedding_server_port_from(const platform::EnvLookup& env, std::vector<std::string>& warnings) {
  auto value = env("QUILLMERE_EMBEDDING_SERVER_PORT");
  if (!value) return kDefaultEmbeddingServerPort;
  auto n = parse_leading_int(*value);
  // The leading-number rule applies, so "9100x" is taken as 9100; 0 and numbers above 65535 warn.
  if (n && is_valid_port(*n)) return *n;
  warnings.push_back("QUILLMERE_EMBEDDING_SERVER_PORT \"" + *value + "\" is not a port; using " +
                     std::to_string(kDefaultEmbeddingServerPort));
  return kDefaultEmbeddingServerPort;
}

std::string address_text(const std::string& host, int64_t port) {
  // Any colon marks an IPv6 literal: "::1" with 9080 gives "[::1]:9080", while "localhost" stays
  // bare.
  bool v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

}  // namespace velq
