/*
 * Turns an environment lookup, the command-line arguments and the path of the service's own
 * executable into one Settings value, and holds the table that documents each variable.
 * read_settings fills the value in a fixed order: HTTP settings and port, instance name, folders,
 * outbound client, GPU memory, then the local runtime, release packages, providers, PDF workers,
 * group store and index engine values. A rejected value in most readers keeps the current value
 * and appends a line to warnings. Only a bad port, an overlong instance name or a missing home
 * folder set the error, and only the first of these is kept. kRows is text only; setting_rows and
 * markdown_row hand it out one row at a time.
 */
#include "host/settings.h"

#include "ingest/pdf_worker.h"
#include "platform/gpu_probe.h"
#include "platform/instance_guard.h"
#include "textindex/inverted_index.h"

namespace velq {
namespace {

// The pointer lives only as long as value. Every caller passes env(...) inline, so the temporary
// it names stays alive until the enclosing call has returned.
const char* c_str_or_null(const std::optional<std::string>& value) { return value ? value->c_str() : nullptr; }

// A port argument that is not a number is reported first, naming the argument as given. Only
// otherwise is the chosen port range-checked, so a port of 0 or 70000 gives the second message
// with the full address. No error yields nullopt.
std::optional<std::string> port_error(const Settings& s, const PortChoice& choice) {
  if (choice.bad_argument)
    return "Cannot listen on " + s.http.host + ": the port argument \"" + *choice.bad_argument + "\" is not a number";
  if (!is_valid_port(choice.port))
    return "Cannot listen on " + address_text(s.http.host, choice.port) + ": the port must be between 1 and 65535";
  return std::nullopt;
}

// Reads the local chat server, download and embedding values into s. Each value starts from the
// Settings default, which stays in place when the variable is unset or rejected.
void local_runtime_settings_from(const platform::EnvLookup& env, Settings& s) {
  // parse_leading_int may fail or give a number outside the port range. Either way the port keeps
  // its current value and one warning quotes the raw text.
  if (auto value = env("QUILLMERE_LLM_SERVER_PORT")) {
    auto n = parse_leading_int(*value);
    if (n && is_valid_port(*n))
      s.llm_server_port = *n;
    else
      s.warnings.push_back("QUILLMERE_LLM_SERVER_PORT \"" + *value + "\" is not a port; using 8080");
  }
  s.provider_endpoints.localllm_api_url =
      "http://127.0.0.1:" + std::to_string(s.llm_server_port) + "/v1/chat/completions";
  // Each seconds_setting call gets the current value as its fallback and its own range. The stop
  // timeout alone may be 0; the stall timeout allows up to 86400 and the embedding timeout up to
  // 3600.
  s.server_stop_timeout_s =
      seconds_setting(env, "QUILLMERE_SERVER_STOP_TIMEOUT_S", s.server_stop_timeout_s, 0, 600, s.warnings);
  s.download_stall_timeout_s =
      seconds_setting(env, "QUILLMERE_DOWNLOAD_STALL_TIMEOUT_S", s.download_stall_timeout_s, 1, 86400, s.warnings);
  // Only a value that platform::non_empty returns replaces the mirror; otherwise the default
  // stays.
  if (auto url = platform::non_empty(env, "QUILLMERE_MODEL_MIRROR_URL")) s.model_mirror_url = *url;
  s.embedding_timeout_s =
      seconds_setting(env, "QUILLMERE_EMBEDDING_TIMEOUT_S", s.embedding_timeout_s, 1, 3600, s.warnings);
}

// Release package address, digests, server package file name, fetch timeout and the Gemini listing
// URL. All of them are overrides of the defaults held in s.runtime_packages and s.
void runtime_package_settings_from(const platform::EnvLookup& env, Settings& s) {
  ai::RuntimePackages& p = s.runtime_packages;
  if (auto url = platform::non_empty(env, "QUILLMERE_RELEASE_BASE_URL")) p.release_base_url = *url;
  // Each of the four pins carries its own variable name in pin->setting, so one loop reads all
  // four digests. A pin whose variable gives nothing keeps its sha256 unchanged.
  for (ai::PackagePin* pin : {&p.release, &p.server_package, &p.embeddings_package, &p.gpu_add_on})
    if (auto digest = platform::non_empty(env, pin->setting)) pin->sha256 = *digest;
  if (auto file = platform::non_empty(env, "QUILLMERE_SERVER_PACKAGE_FILE")) p.server_package_file = *file;
  // The duration's count serves as the fallback number of seconds; the returned number is wrapped
  // back into std::chrono::seconds.
  p.download_timeout = std::chrono::seconds(seconds_setting(
      env, "QUILLMERE_DOWNLOAD_TIMEOUT_S", static_cast<int32_t>(p.download_timeout.count()), 1, 3600, s.warnings));
  if (auto url = platform::non_empty(env, "QUILLMERE_GEMINI_LISTING_URL")) s.gemini_listing_url = *url;
}

// Fills provider endpoints, the task byte limits and the three provider call timeouts.
void provider_settings_from(const platform::EnvLookup& env, Settings& s) {
  // Each publisher row names its variable and a pointer to a member of provider_endpoints. `.*`
  // writes the URL through that pointer, so a new provider needs only a new row.
  for (const auto& row : ai::publisher_rows()) {
    if (auto url = platform::non_empty(env, std::string(row.setting))) s.provider_endpoints.*row.endpoint = *url;
  }
  // Pairs each timeout variable with a pointer to the millisecond field it sets in
  // ProviderTimeouts. The loop below can then treat connect, read and write the same way.
  struct Timeout {
    const char* setting;
    std::chrono::milliseconds ai::ProviderTimeouts::*field;
  } timeouts[] = {
      {"QUILLMERE_PROVIDER_CONNECT_TIMEOUT_S", &ai::ProviderTimeouts::connect},
      {"QUILLMERE_PROVIDER_READ_TIMEOUT_S", &ai::ProviderTimeouts::read},
      {"QUILLMERE_PROVIDER_WRITE_TIMEOUT_S", &ai::ProviderTimeouts::write},
  };
  // Both limits go through byte_count_setting with the current value as fallback. A rejected text
  // leaves that value and appends to s.warnings.
  s.max_task_bytes = byte_count_setting(env, "QUILLMERE_MAX_TASK_BYTES", s.max_task_bytes, s.warnings);
  s.max_all_tasks_bytes = byte_count_setting(env, "QUILLMERE_MAX_ALL_TASKS_BYTES", s.max_all_tasks_bytes, s.warnings);
  for (const auto& t : timeouts) {
    if (!env(t.setting)) continue;  // the default may hold part of a second
    auto& field = s.provider_timeouts.*t.field;
    // duration_cast truncates toward zero, so a 1500 ms field becomes a fallback of 1 s. If the
    // variable is set but rejected, the field ends as 1000 ms, not 1500 ms.
    const auto now = static_cast<int32_t>(std::chrono::duration_cast<std::chrono::seconds>(field).count());
    // The seconds result converts to the millisecond field without loss: a setting of 5 stores
    // 5000 ms.
    field = std::chrono::seconds(seconds_setting(env, t.setting, now, 1, 86400, s.warnings));
  }
}

// Unlike the other byte counts, this one has an upper bound: kGroupStoreReadLimitBytes. A value of
// 0, one past that limit, or any text with a sign, space or suffix falls back to kDefault with one
// warning.
uint64_t group_store_max_bytes_from(const platform::EnvLookup& env, std::vector<std::string>& warnings) {
  constexpr uint64_t kDefault = quillmere_rpc::kDefaultGroupStoreMaxBytes;
  auto value = env("QUILLMERE_GROUP_STORE_MAX_BYTES");
  if (!value) return kDefault;
  // Digits only, and at most 19 of them, keep std::stoull from throwing on empty text and from
  // overflowing uint64_t, whose maximum has 20 digits. It also rejects a leading "+" or blank,
  // which stoull alone would accept.
  const bool digits = !value->empty() && value->size() <= 19 && value->find_first_not_of("0123456789") == std::string::npos;
  // Non-digit text maps to 0, so the range check below rejects it along with a literal "0".
  const uint64_t bytes = digits ? std::stoull(*value) : 0;
  if (bytes >= 1 && bytes <= quillmere_rpc::kGroupStoreReadLimitBytes) return bytes;
  warnings.push_back("QUILLMERE_GROUP_STORE_MAX_BYTES \"" + *value + "\" is not a byte count from 1 to " +
                     std::to_string(quillmere_rpc::kGroupStoreReadLimitBytes) + "; using " + std::to_string(kDefault));
  return kDefault;
}

// Same rule as the other byte counts, with the group store's cache default as fallback.
uint64_t group_cache_bytes_from(const platform::EnvLookup& env, std::vector<std::string>& warnings) {
  return byte_count_setting(env, "QUILLMERE_GROUP_CACHE_BYTES", quillmere_rpc::kDefaultGroupStoreCacheBytes, warnings);
}

// Documentation only: read_settings never consults these rows. Their defaults and ranges are plain
// text and must be changed by hand along with the code that applies them.
constexpr SettingRow kRows[] = {
    {"`QUILLMERE_HTTP_PORT`", "`9080` (or the port argument)",
     "HTTP port, 1–65535. Leading digits count (`8090abc` is 8090); a value without a number is ignored."},
    {"`QUILLMERE_HTTP_HOST`", "`127.0.0.1`",
     "Address to listen on; `0.0.0.0` for all interfaces (a warning is printed)."},
    {"`QUILLMERE_ALLOWED_HOSTS`", "empty",
     "Comma-separated host names accepted in the `Host` header besides IP addresses and `localhost`."},
    {"`QUILLMERE_ALLOWED_ORIGINS`", "empty",
     "Comma-separated web origins (`https://app.example.com`) accepted besides loopback and non-web origins. "
     "`Origin: null` is refused unless `null` is listed; a request the browser marks `Sec-Fetch-Site: "
     "cross-site` is refused unless it carries an accepted `Origin`."},
    {"`QUILLMERE_MAX_BODY_BYTES`", "`67108864` (64 MiB)",
     "Largest request body; larger requests get 413. A body must come at 16 KiB a second or faster: it gets "
     "408 unless it is all in within 10 s plus a second per 16 KiB (2 MiB: 138 s), and sooner once it falls "
     "behind that pace (see `QUILLMERE_BODY_STALL_TIMEOUT_S`). A value that is not a positive byte count "
     "keeps the default (with a warning)."},
    {"`QUILLMERE_BODY_BUDGET_BYTES`", "`134217728` (128 MiB)",
     "Request body bytes all connections together may hold while they are read and answered. A body over "
     "64 KiB that does not fit waits, unread, for room as long as reading it may take (10 s plus a second per "
     "16 KiB), then gets 503; while it waits, some of it must have been sent by the end of each stall window "
     "(`QUILLMERE_BODY_STALL_TIMEOUT_S`), else it gets 408 and its place in the queue goes to the next. Never "
     "below `QUILLMERE_MAX_BODY_BYTES` (a smaller value is raised to it, with a warning); a value that is not a "
     "positive byte count keeps the default (with a warning)."},
    {"`QUILLMERE_BODY_STALL_TIMEOUT_S`", "`30`",
     "Seconds of the stall window by which request bodies are checked. A body is read at the pace of 16 KiB a "
     "second, the same pace its deadline asks: a client that sends steadily at that pace or faster is never "
     "cut. At the end of each window a body must hold 16 KiB for every second since it could be read, less "
     "10 s or one window if that is shorter (with 30 s: 320 KiB after 30 s, 800 KiB after 60 s), and some of "
     "it must have come; a body waiting for room must have some of its bytes sent and waiting. Otherwise the "
     "request gets 408, the connection is closed and the body's share of `QUILLMERE_BODY_BUDGET_BYTES` (or "
     "its place in the queue for it) is given back at once. 1–3600; any other value keeps the default (with a "
     "warning)."},
    {"`QUILLMERE_INSTANCE_NAME`", "`Global_duejrle_MyAppMutex`",
     "Name of the machine-wide single-instance guard: a second service with the same name refuses to start. "
     "Services with different names (and different ports and data roots) run side by side; the tests use "
     "their own. At most 107 bytes; empty means the default."},
    {"`QUILLMERE_ROOT_DIR`", "`<home>/.velquarin`",
     "Data root (indexes, databases, vectors, local models); created with mode 0700. An existing data root "
     "of the user that the group or others may open is set to 0700 (one line on standard output). Empty "
     "means the default."},
    {"`QUILLMERE_OBSIDIAN_VAULT`", "`<home>/Documents/Obsidian Vault`", "Notes vault. Empty means the default."},
    {"`USERPROFILE`, then `HOME`", "the user's passwd entry",
     "Home folder `<home>`; the reference manager's folder is `<home>/Zotero`."},
    {"`PUBLIC`", "`<home>`",
     "Base of the public folder that holds links to model files (`<PUBLIC>/Documents/Velquarin/temp_bin`)."},
    {"`QUILLMERE_EMBEDDING_SERVER_PORT`", "`9099`",
     "Port of the local embedding server. A value that is not a port keeps the default (with a warning)."},
    {"`QUILLMERE_EMBEDDING_TIMEOUT_S`", "`60`",
     "Seconds an embedding request may wait for the embedding server to connect or to send; a whole exchange "
     "gets twice that, and a reply over 16 MiB fails. 1–3600; any other value keeps the default (with a "
     "warning)."},
    {"`QUILLMERE_CA_FILE`", "empty",
     "PEM file of extra certificate authorities that outbound HTTPS trusts besides the system store "
     "(verification is never turned off)."},
    {"`no_proxy`, or `NO_PROXY`", "empty",
     "Hosts that outbound calls reach without the proxy of `https_proxy` or `http_proxy` (both honoured as "
     "usual); `127.0.0.1`, `::1` and `localhost` are never proxied."},
    {"`QUILLMERE_GPU_MEMORY`", "probe sysfs",
     "Dedicated memory per graphics adapter, comma-separated byte counts, or `none`. Any other value probes "
     "(with a warning)."},
    {"`QUILLMERE_LLM_SERVER_PORT`", "`8080`",
     "Port of the local chat server; another port is passed to it as `--port <port>`. A value that is not a "
     "port keeps the default (with a warning)."},
    {"`QUILLMERE_LOCALLLM_API_URL`", "`http://127.0.0.1:<chat server port>/v1/chat/completions`",
     "Endpoint of the provider \"Local LLM\" (the local chat server)."},
    {"`QUILLMERE_OPENAI_API_URL`", "`https://api.openai.com/v1/chat/completions`",
     "Endpoint of the provider \"OpenAI\". Like every provider endpoint below: an `http` or `https` URL; one "
     "that names a port or holds none of `.com`, `.ai`, `.cn` is taken as a URL, any other is sent to as it "
     "stands. Empty means the default."},
    {"`QUILLMERE_CLAUDE_API_URL`", "`https://api.anthropic.com/v1/messages`", "Endpoint of the provider \"Claude\"."},
    {"`QUILLMERE_GEMINI_API_URL`", "`https://generativelanguage.googleapis.com/v1beta/models/`",
     "Endpoint of the provider \"Gemini\"; the model and `:generateContent` are appended per call."},
    {"`QUILLMERE_DEEPSEEK_API_URL`", "`https://api.deepseek.com/chat/completions`",
     "Endpoint of the provider \"DeepSeek\"."},
    {"`QUILLMERE_OPENROUTER_API_URL`", "`https://openrouter.ai/api/v1/chat/completions`",
     "Endpoint of the provider \"OpenRouter\"."},
    {"`QUILLMERE_QWEN_API_URL`", "`https://dashscope.aliyuncs.com/compatible-mode/v1/chat/completions`",
     "Endpoint of the provider \"Qwen\"."},
    {"`QUILLMERE_MISTRAL_API_URL`", "`https://api.mistral.ai/v1/chat/completions`",
     "Endpoint of the provider \"Mistral\"."},
    {"`QUILLMERE_GLM_API_URL`", "`https://api.z.ai/api/paas/v4/chat/completions`",
     "Endpoint of the provider \"Z.ai\"."},
    {"`QUILLMERE_KIMI_API_URL`", "`https://api.moonshot.cn/v1/chat/completions`", "Endpoint of the provider \"Kimi\"."},
    {"`QUILLMERE_SILICONFLOW_API_URL`", "`https://api.siliconflow.cn/v1/chat/completions`",
     "Endpoint of the provider \"SiliconFlow\"."},
    {"`QUILLMERE_OLLAMA_API_URL`", "`http://127.0.0.1:11434/api/chat`",
     "Endpoint of the provider \"Ollama\" (a local Ollama server)."},
    {"`QUILLMERE_PROVIDER_CONNECT_TIMEOUT_S`", "`300`",
     "Seconds a model provider call waits to connect (1–86400; any other value keeps the default, with a "
     "warning)."},
    {"`QUILLMERE_PROVIDER_READ_TIMEOUT_S`", "`300`",
     "Seconds a model provider call waits for the next bytes of the reply (1–86400, as above). Replies are read "
     "whole up to 32 MiB; larger ones and event streams fail the call."},
    {"`QUILLMERE_PROVIDER_WRITE_TIMEOUT_S`", "`5`",
     "Seconds a model provider call may take to send its request (1–86400, as above)."},
    {"`QUILLMERE_MAX_TASK_BYTES`", "`67108864` (64 MiB)",
     "Bytes one agent task id may hold over all its `/agent` requests: its papers' ids, paths and names, its "
     "collection's key and name, its publisher, model and prompt. A request that would pass it gets Code 408 and "
     "changes nothing. A value that is not a positive byte count keeps the default (with a warning)."},
    {"`QUILLMERE_MAX_ALL_TASKS_BYTES`", "`268435456` (256 MiB)",
     "Bytes all agent tasks may hold together: every task id's papers and texts as for "
     "`QUILLMERE_MAX_TASK_BYTES`, and what unfinished requests hold besides (the texts of queued requests that a "
     "later request of their id replaced, their model prompts). A request that would pass it gets Code 408 and "
     "changes nothing; counted again from `agent.sqlite` at start. A value that is not a positive byte count "
     "keeps the default (with a warning)."},
    {"`QUILLMERE_SERVER_STOP_TIMEOUT_S`", "`5`",
     "Seconds a local chat server that is being stopped gets between SIGTERM and SIGKILL (0–600). Any other "
     "value keeps the default (with a warning)."},
    {"`QUILLMERE_DOWNLOAD_STALL_TIMEOUT_S`", "`600`",
     "Seconds a model download program that an earlier run started may go without its files growing; then it "
     "is stopped and the download starts again (1–86400). Any other value keeps the default (with a warning)."},
    {"`QUILLMERE_MODEL_MIRROR_URL`", "`https://hf-mirror.com` (a public mirror of the model hub)",
     "Given to the model download program as `HF_ENDPOINT` once the network region `china` was set."},
    {"`QUILLMERE_RELEASE_BASE_URL`", "empty (nothing is fetched)",
     "HTTPS address of the folder that holds the release package: the service fetches "
     "`<address>/download-release.zip` into the data root. Unset: the local runtime is not installed (one "
     "line names this setting)."},
    {"`QUILLMERE_RELEASE_SHA256`", "empty",
     "SHA-256 (lower-case hex) of `download-release.zip`. Unset: the release package is neither fetched nor "
     "unpacked."},
    {"`QUILLMERE_SERVER_PACKAGE_SHA256`", "empty",
     "SHA-256 (lower-case hex) of the server package. Unset: it is not unpacked."},
    {"`QUILLMERE_EMBEDDINGS_PACKAGE_SHA256`", "empty",
     "SHA-256 (lower-case hex) of `embeddings-package.zip`. Unset: it is not unpacked."},
    {"`QUILLMERE_GPU_PACKAGE_SHA256`", "empty",
     "SHA-256 (lower-case hex) of the GPU add-on `cuda12.zip`. Unset: it is not unpacked."},
    {"`QUILLMERE_SERVER_PACKAGE_FILE`", "`llm-server-deploy-package-velquarin-v0.4.8-win.zip`",
     "File name of the server package that the download program is asked for."},
    {"`QUILLMERE_DOWNLOAD_TIMEOUT_S`", "`60`",
     "Seconds the release package's fetch waits to connect, and for the next bytes once connected (1–3600). "
     "Any other value keeps the default (with a warning)."},
    {"`QUILLMERE_GEMINI_LISTING_URL`",
     "`https://generativelanguage.googleapis.com/v1beta/models/gemini-pro:generateContent?key=`",
     "The `API_URL` of the \"Gemini\" entry that `/getLatestLLMs` lists."},
    {"`QUILLMERE_GROUP_STORE_MAX_BYTES`", "`268435456` (256 MiB)",
     "Largest group store file a group push may write; a push that would make it larger (and larger than it "
     "is) is refused with the error `store_full` naming this bound, and nothing of it is stored or indexed. 1 to "
     "`1073741824` (1 GiB, the largest store file read); any other value keeps the default (with a warning)."},
    {"`QUILLMERE_GROUP_CACHE_BYTES`", "`536870912` (512 MiB)",
     "Memory that the parsed group stores may hold together, counted by what the parsed items take (often "
     "several times their file): those kept for later requests, those requests still use, and, while a "
     "store is being read, an estimate from its file's size. Past it the least recently used kept ones are "
     "dropped and further reads wait their turn; a larger store is read again for each request (requests "
     "at the same time share one reading), one such store at a time. A value that is not a positive byte "
     "count keeps the default (with a warning)."},
    {"`VELQUARIN_INDEX_WORKERS`", "chosen per batch",
     "Number of PDF worker processes per indexing batch, 1–16; a larger number is cut to 16 (with a warning). It "
     "is also the cap on PDF workers alive at once in the whole service, batches and first-page reads of `/init` "
     "together (unset: the most the rule gives at any hour)."},
    {"`VELQUARIN_PDF_WORKER`", "this executable (`/proc/self/exe`)",
     "Program started as a PDF worker (`<program> --pdf-worker`). Set but empty (or only blanks): no worker "
     "processes, PDFs are parsed in the service's own process. A program that cannot be started: no PDF is "
     "parsed, they wait for the next scan."},
    {"`QUILLMERE_PDF_TIMEOUT_S`", "`300`",
     "Seconds a PDF worker gets for one PDF; past it the worker is killed and restarted, and that PDF counts as "
     "failed and is not sent to a worker again until the service restarts. At most 86400; a value that is not a "
     "positive number keeps the default (with a warning)."},
    {"`QUILLMERE_MAX_FILE_TEXT_BYTES`", "`67108864` (64 MiB)",
     "Page text indexed from one PDF, and from all the PDFs of one storage item together (in name order, later "
     "PDFs get what is left); the text past it (from the page that crosses it, cut at a character boundary) is "
     "left out, with one line naming the file or item. A value that is not a positive byte count keeps the "
     "default (with a warning)."},
    {"`QUILLMERE_PDF_WORKER_MEMORY_BYTES`", "`2147483648` (2 GiB)",
     "Most memory (resident plus swapped out, without mapped files) a PDF worker may hold; past it the worker is "
     "killed and restarted and that PDF counts as failed. At least 16777216; any other value keeps the default "
     "(with a warning)."},
    {"`VELQUARIN_REALTIME_SEARCH_MS`", "`5000`",
     "How often new pages are sealed in memory so that searches see them; negative turns it off."},
    {"`VELQUARIN_RESIDENT_BUDGET`", "`734003200` (700 MiB)",
     "Largest on-disk index loaded wholly into memory; a larger one keeps page text and metadata on disk "
     "until read. A `K`, `M` or `G` suffix multiplies by 1024, 1024² or 1024³; a value without digits keeps "
     "the default."},
    {"`VELQUARIN_INDEX_NICE`", "below normal",
     "Priority of PDF worker processes: unset, 1 or more, or not a number gives nice 10; 0 or less keeps the "
     "service's priority."},
};

}  // namespace

// An unset variable reaches worker_lowers_priority as a null pointer. The rule for null, numbers
// and other text lies in that function.
bool pdf_worker_lowers_priority_from(const platform::EnvLookup& env) {
  return worker_lowers_priority(c_str_or_null(env("VELQUARIN_INDEX_NICE")));
}

// Builds the whole Settings value from its three inputs. r.error is set when the service must not
// start; r.settings.warnings collects lines for values that were replaced by defaults.
SettingsReading read_settings(const platform::EnvLookup& env, const std::vector<std::string>& args,
                              const std::optional<std::string>& own_executable) {
  SettingsReading r;
  Settings& s = r.settings;
  // Keeps the first failure only. Reading goes on after it, so later warnings are still gathered
  // and every field is still filled.
  auto fail = [&](std::string line) {
    if (!r.error) r.error = std::move(line);
  };

  // The HTTP reader's warnings come first in s.warnings; every later reader appends behind them.
  s.http = http_settings_from(env);
  s.warnings = s.http.warnings;
  // resolve_port is given both the arguments and the environment variable. Which of them wins is
  // settled inside it.
  PortChoice choice = resolve_port(args, env("QUILLMERE_HTTP_PORT"));
  if (auto error = port_error(s, choice)) fail(*error);
  // Stored even when port_error failed, so a caller must look at r.error before using the port.
  s.port = choice.port;
  s.embedding_server_port = embedding_server_port_from(env, s.warnings);

  // An unset or empty name leaves instance_name at its default. A name over kMaxInstanceGuardName
  // bytes sets the error but is still stored.
  if (auto name = env("QUILLMERE_INSTANCE_NAME"); name && !name->empty()) {
    if (name->size() > platform::kMaxInstanceGuardName)
      fail("QUILLMERE_INSTANCE_NAME is " + std::to_string(name->size()) + " bytes long; at most " +
           std::to_string(platform::kMaxInstanceGuardName) + " are allowed");
    s.instance_name = *name;
  }

  // Without a home folder or data root, the folders keep their default value and start-up is
  // refused through the error.
  if (auto folders = resolve_folders(env))
    s.folders = *folders;
  else
    fail("Cannot find the home folder: set HOME, USERPROFILE or QUILLMERE_ROOT_DIR");
  // Empty when no public folder can be found.
  s.public_folder = platform::public_folder(env).value_or("");

  s.outbound = http_client_config_from_env(env);

  // Left alone when the variable is unset. A text parse_gpu_memory_setting rejects leaves
  // gpu_memory empty; as the warning says, the adapters are then probed.
  if (auto gpu = env("QUILLMERE_GPU_MEMORY")) {
    s.gpu_memory = platform::parse_gpu_memory_setting(*gpu);
    if (!s.gpu_memory)
      s.warnings.push_back("QUILLMERE_GPU_MEMORY \"" + *gpu +
                           "\" is not a list of byte counts or \"none\"; probing the adapters");
  }

  // Providers are read last of the three, so an endpoint variable they handle can replace the
  // local chat URL built from the port.
  local_runtime_settings_from(env, s);
  runtime_package_settings_from(env, s);
  provider_settings_from(env, s);

  // The raw variable texts go to the PDF readers. own_executable lets the worker program fall back
  // to this executable when VELQUARIN_PDF_WORKER is unset.
  s.indexing_workers = indexing_workers_from(env("VELQUARIN_INDEX_WORKERS"), s.warnings);
  s.pdf_worker_program = pdf_worker_program_from(env("VELQUARIN_PDF_WORKER"), own_executable);
  s.pdf_worker_lowers_priority = pdf_worker_lowers_priority_from(env);
  s.pdf_timeout_s = pdf_timeout_seconds_from(env, s.warnings);
  s.max_file_text_bytes = max_file_text_bytes_from(env, s.warnings);
  s.pdf_worker_memory_bytes = pdf_worker_memory_bytes_from(env, s.warnings);

  s.group_store_max_bytes = group_store_max_bytes_from(env, s.warnings);
  s.group_cache_bytes = group_cache_bytes_from(env, s.warnings);

  // Both engine values are parsed from the raw text, or from null when unset. These two readers
  // add no warnings.
  s.realtime_search_ms = parseRealtimeIntervalMs(c_str_or_null(env("VELQUARIN_REALTIME_SEARCH_MS")));
  s.resident_budget = parseResidentBudget(c_str_or_null(env("VELQUARIN_RESIDENT_BUDGET")));
  return r;
}

// kRows has static storage, so the returned span stays valid for the life of the process.
std::span<const SettingRow> setting_rows() { return kRows; }

std::string markdown_row(const SettingRow& row) {
  std::string line = "| ";
  line.append(row.variable).append(" | ").append(row.default_value).append(" | ").append(row.meaning).append(" |");
  return line;
}

}  // namespace velq
