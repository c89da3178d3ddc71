/*
 * Pins how read_settings turns an environment lookup, the command-line arguments and the program's
 * own path into a Settings value, with warnings or a single start-up error. The README's settings
 * table is compared row by row with setting_rows(). A recording lookup proves that the variables
 * read and the variables listed are the same set. The remaining tests feed env_table maps and
 * check defaults, overrides, values that are dropped with one warning each, and values that stop
 * start-up. Almost every case sets HOME, from which the default folders are derived.
 */
#include "host/settings.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>

#include "support/env_table.h"

namespace {

using velq::read_settings;
using velq::test::env_table;

// Passed as the program's own path. With no worker setting it becomes pdf_worker_program, as
// Defaults shows.
const std::optional<std::string> kOwnExe = "/usr/lib/velquarin/velquarin-agent";

// The rows of the README's settings table, in order.
std::vector<std::string> readme_setting_rows() {
  // VELQ_SOURCE_DIR must be defined at compile time. If the file cannot be opened, the loop reads
  // nothing and the comparison fails on an empty vector.
  std::ifstream in(std::string(VELQ_SOURCE_DIR) + "/README.md");
  std::vector<std::string> rows;
  std::string line;
  bool inside = false;
  while (std::getline(in, line)) {
    // The header line marks the table's start, and the separator under it is consumed here so it
    // is not kept as a row.
    if (line.starts_with("| Variable | Default | Meaning |")) {
      inside = true;
      std::getline(in, line);  // the |---| line
      continue;
    }
    if (!inside) continue;
    // The first line after the header that does not start with a pipe ends the table. A table that
    // runs to the end of the file still returns its rows.
    if (!line.starts_with("|")) break;
    rows.push_back(line);
  }
  return rows;
}

// The names quoted in a row's variable column ("`HOME`").
std::set<std::string> names_in(std::string_view column) {
  std::set<std::string> names;
  // Each search resumes just past the previous closing backtick, and an unpaired backtick ends the
  // scan. For example, "`HOME` or `USERPROFILE`" gives {HOME, USERPROFILE}.
  for (size_t open = column.find('`'); open != std::string_view::npos; open = column.find('`', open)) {
    size_t close = column.find('`', open + 1);
    if (close == std::string_view::npos) break;
    names.emplace(column.substr(open + 1, close - open - 1));
    open = close + 1;
  }
  return names;
}

TEST(Settings, ReadmeTableIsTheSettingRows) {
  std::vector<std::string> expected;
  // markdown_row renders each row in README form. The README must therefore list the rows in the
  // same order and with the same text as setting_rows().
  for (const auto& row : velq::setting_rows()) expected.push_back(velq::markdown_row(row));
  EXPECT_EQ(readme_setting_rows(), expected);
}

TEST(Settings, EveryVariableReadHasARowAndEveryRowIsRead) {
  std::set<std::string> read;
  // Every name asked for is recorded and reported as unset, so read_settings runs its default path
  // for each setting.
  velq::platform::EnvLookup recording = [&](const std::string& name) -> std::optional<std::string> {
    read.insert(name);
    return std::nullopt;
  };
  (void)read_settings(recording, {}, kOwnExe);
  std::set<std::string> listed;
  // A row's variable column may quote several names, and merge collects all of them into one set.
  for (const auto& row : velq::setting_rows()) listed.merge(names_in(row.variable));
  EXPECT_EQ(read, listed);
}

TEST(Settings, Defaults) {
  // Only HOME is set, so every value below is a default.
  auto r = read_settings(env_table({{"HOME", "/home/u"}}), {}, kOwnExe);
  ASSERT_FALSE(r.error) << *r.error;
  const auto& s = r.settings;
  EXPECT_EQ(s.port, 9080);
  EXPECT_EQ(s.http.host, "127.0.0.1");
  EXPECT_EQ(s.embedding_server_port, 9099);
  EXPECT_EQ(s.instance_name, "Global_duejrle_MyAppMutex");
  EXPECT_EQ(s.folders.data_root, "/home/u/.velquarin");
  EXPECT_EQ(s.public_folder, "/home/u");
  EXPECT_EQ(s.outbound.ca_file, "");
  EXPECT_EQ(s.gpu_memory, std::nullopt);
  EXPECT_EQ(s.indexing_workers, 0);
  EXPECT_EQ(s.pdf_worker_program, kOwnExe);
  EXPECT_TRUE(s.pdf_worker_lowers_priority);
  EXPECT_EQ(s.pdf_timeout_s, 300);
  // 2ull << 30 is 2147483648 bytes.
  EXPECT_EQ(s.pdf_worker_memory_bytes, 2ull << 30);
  EXPECT_EQ(s.realtime_search_ms, 5000);
  EXPECT_EQ(s.resident_budget, 734003200u);
  EXPECT_TRUE(s.warnings.empty());
}

TEST(Settings, Overrides) {
  // Notable rows: the single argument "8123" sets the port, GPU "none" gives an empty list rather
  // than nullopt, and an empty PDF worker setting means parsing in process. INDEX_NICE "0" turns
  // off priority lowering, and a realtime value of -1 ends up as 0. "2G" is accepted for the
  // resident budget, although other byte settings reject suffixes.
  auto r = read_settings(env_table({{"HOME", "/home/u"},
                                    {"PUBLIC", "/srv/public"},
                                    {"QUILLMERE_INSTANCE_NAME", "velq-test-42"},
                                    {"QUILLMERE_CA_FILE", "/etc/velq/extra-ca.pem"},
                                    {"QUILLMERE_GPU_MEMORY", "none"},
                                    {"QUILLMERE_EMBEDDING_SERVER_PORT", "19099"},
                                    {"VELQUARIN_INDEX_WORKERS", "3"},
                                    {"VELQUARIN_PDF_WORKER", ""},
                                    {"VELQUARIN_INDEX_NICE", "0"},
                                    {"QUILLMERE_PDF_TIMEOUT_S", "45"},
                                    {"QUILLMERE_PDF_WORKER_MEMORY_BYTES", "536870912"},
                                    {"VELQUARIN_REALTIME_SEARCH_MS", "-1"},
                                    {"VELQUARIN_RESIDENT_BUDGET", "2G"}}),
                         {"8123"}, kOwnExe);
  ASSERT_FALSE(r.error) << *r.error;
  const auto& s = r.settings;
  EXPECT_EQ(s.port, 8123);
  EXPECT_EQ(s.instance_name, "velq-test-42");
  EXPECT_EQ(s.public_folder, "/srv/public");
  EXPECT_EQ(s.outbound.ca_file, "/etc/velq/extra-ca.pem");
  // An empty list differs from nullopt: nullopt means probing the adapters, as the next test
  // shows.
  EXPECT_EQ(s.gpu_memory, std::vector<uint64_t>{});
  EXPECT_EQ(s.embedding_server_port, 19099);
  EXPECT_EQ(s.indexing_workers, 3);
  EXPECT_EQ(s.pdf_worker_program, std::nullopt);  // parse in process
  EXPECT_FALSE(s.pdf_worker_lowers_priority);
  EXPECT_EQ(s.pdf_timeout_s, 45);
  EXPECT_EQ(s.pdf_worker_memory_bytes, 512ull << 20);
  // A negative value becomes 0, and the warnings check below shows that this adds no warning.
  EXPECT_EQ(s.realtime_search_ms, 0);
  EXPECT_EQ(s.resident_budget, 2ull << 30);
  EXPECT_TRUE(s.warnings.empty());
}

// Four odd values give three warnings, because an empty instance name falls back to the default
// silently. The GPU warning comes third, after those for the body size and the embedding port.
TEST(Settings, IgnoredValuesWarnOnceEach) {
  auto r = read_settings(env_table({{"HOME", "/h"},
                                    {"QUILLMERE_GPU_MEMORY", "8G"},
                                    {"QUILLMERE_MAX_BODY_BYTES", "lots"},
                                    {"QUILLMERE_EMBEDDING_SERVER_PORT", "0"},
                                    {"QUILLMERE_INSTANCE_NAME", ""}}),
                         {}, kOwnExe);
  ASSERT_FALSE(r.error) << *r.error;
  EXPECT_EQ(r.settings.gpu_memory, std::nullopt);  // probe instead
  EXPECT_EQ(r.settings.instance_name, velq::kDefaultInstanceName);  // empty: the default
  ASSERT_EQ(r.settings.warnings.size(), 3u);
  EXPECT_EQ(r.settings.warnings[2], "QUILLMERE_GPU_MEMORY \"8G\" is not a list of byte counts or \"none\"; probing the adapters");
}

// Values from 1 to 1 << 30 are taken as they are. Anything past that, zero, a suffix, empty or
// negative falls back to 256 << 20 with exactly one warning.
TEST(Settings, GroupStoreBound) {
  struct Case {
    const char* value;
    uint64_t bytes;
    bool warned;
  } cases[] = {
      {nullptr, 256u << 20, false},
      {"1048576", 1048576, false},
      {"1", 1, false},
      {"1073741824", 1u << 30, false},
      // Past the largest store file that is read: a store written up to it
      // could not be read back.
      {"1073741825", 256u << 20, true},
      {"0", 256u << 20, true},
      {"2G", 256u << 20, true},
      {"", 256u << 20, true},
      {"-5", 256u << 20, true},
  };
  for (const auto& c : cases) {
    std::map<std::string, std::string> env = {{"HOME", "/h"}};
    // A nullptr row leaves the variable unset, and that row must produce no warning.
    if (c.value != nullptr) env["QUILLMERE_GROUP_STORE_MAX_BYTES"] = c.value;
    auto r = read_settings(env_table(env), {}, kOwnExe);
    EXPECT_EQ(r.settings.group_store_max_bytes, c.bytes) << (c.value ? c.value : "unset");
    EXPECT_EQ(r.settings.warnings.size(), c.warned ? 1u : 0u) << (c.value ? c.value : "unset");
  }
}

// The port range 1 to 65535 is checked after parsing, and the address in the message uses brackets
// for IPv6. The instance name may be at most 107 bytes. When both the argument and the name are
// bad, only the port error is returned.
TEST(Settings, ValuesThatStopStartUp) {
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::optional<std::string> error;
  } cases[] = {
      {{"abc"}, {}, "Cannot listen on 127.0.0.1: the port argument \"abc\" is not a number"},
      {{}, {{"QUILLMERE_HTTP_PORT", "70000"}}, "Cannot listen on 127.0.0.1:70000: the port must be between 1 and 65535"},
      {{}, {{"QUILLMERE_HTTP_PORT", "0"}, {"QUILLMERE_HTTP_HOST", "::1"}},
       "Cannot listen on [::1]:0: the port must be between 1 and 65535"},
      {{}, {{"QUILLMERE_INSTANCE_NAME", std::string(107, 'n')}}, std::nullopt},
      {{}, {{"QUILLMERE_INSTANCE_NAME", std::string(108, 'n')}},
       "QUILLMERE_INSTANCE_NAME is 108 bytes long; at most 107 are allowed"},
      // The first problem is the one reported.
      {{"abc"}, {{"QUILLMERE_INSTANCE_NAME", std::string(200, 'n')}},
       "Cannot listen on 127.0.0.1: the port argument \"abc\" is not a number"},
  };
  for (auto& c : cases) {
    // The cases are iterated by non-const reference so that HOME can be added to each environment.
    c.env["HOME"] = "/h";
    auto r = read_settings(env_table(c.env), c.args, kOwnExe);
    EXPECT_EQ(r.error, c.error) << (c.args.empty() ? "" : c.args[0]);
  }
}

}  // namespace

namespace {

// The chat endpoint is built from the LLM port unless its own variable is set. A port of 70000 and
// a stop timeout of "5s" each warn and keep their defaults. A stop timeout of 0 is accepted. The
// -1 timeout with the empty mirror gives one warning in total.
TEST(Settings, LocalRuntimeSettings) {
  struct Case {
    std::map<std::string, std::string> env;
    int32_t llm_port;
    std::string api_url;
    int32_t stop_s;
    std::string mirror;
    size_t warnings;
  } cases[] = {
      {{}, 8080, "http://127.0.0.1:8080/v1/chat/completions", 5, "https://hf-mirror.com", 0},
      // The endpoint follows the port unless it is set itself.
      {{{"QUILLMERE_LLM_SERVER_PORT", "18080"}}, 18080, "http://127.0.0.1:18080/v1/chat/completions", 5,
       "https://hf-mirror.com", 0},
      {{{"QUILLMERE_LLM_SERVER_PORT", "18080"}, {"QUILLMERE_LOCALLLM_API_URL", "http://10.0.0.2:1/v1/x"}}, 18080,
       "http://10.0.0.2:1/v1/x", 5, "https://hf-mirror.com", 0},
      {{{"QUILLMERE_SERVER_STOP_TIMEOUT_S", "0"}, {"QUILLMERE_MODEL_MIRROR_URL", "http://127.0.0.1:9/"}}, 8080,
       "http://127.0.0.1:8080/v1/chat/completions", 0, "http://127.0.0.1:9/", 0},
      {{{"QUILLMERE_LLM_SERVER_PORT", "70000"}, {"QUILLMERE_SERVER_STOP_TIMEOUT_S", "5s"}}, 8080,
       "http://127.0.0.1:8080/v1/chat/completions", 5, "https://hf-mirror.com", 2},
      {{{"QUILLMERE_SERVER_STOP_TIMEOUT_S", "-1"}, {"QUILLMERE_MODEL_MIRROR_URL", ""}}, 8080,
       "http://127.0.0.1:8080/v1/chat/completions", 5, "https://hf-mirror.com", 1},
  };
  for (auto& c : cases) {
    c.env["HOME"] = "/h";
    auto r = read_settings(env_table(c.env), {}, kOwnExe);
    ASSERT_FALSE(r.error);
    EXPECT_EQ(r.settings.llm_server_port, c.llm_port);
    EXPECT_EQ(r.settings.provider_endpoints.localllm_api_url, c.api_url);
    EXPECT_EQ(r.settings.server_stop_timeout_s, c.stop_s);
    EXPECT_EQ(r.settings.model_mirror_url, c.mirror);
    EXPECT_EQ(r.settings.warnings.size(), c.warnings);
  }
}

}  // namespace

namespace {

// The release base URL defaults to empty. An empty package file name keeps the default without a
// warning. A download timeout outside 1 to 3600, or one carrying a suffix, warns and stays at 60.
TEST(Settings, RuntimePackageSettings) {
  const std::string digest(64, 'b');
  struct Case {
    std::map<std::string, std::string> env;
    std::string base_url;
    std::string server_file;
    int64_t timeout_s;
    std::string gemini;
    size_t warnings;
  } cases[] = {
      {{}, "", "llm-server-deploy-package-velquarin-v0.4.8-win.zip", 60,
       "https://generativelanguage.googleapis.com/v1beta/models/gemini-pro:generateContent?key=", 0},
      {{{"QUILLMERE_RELEASE_BASE_URL", "https://files.test/r"},
        {"QUILLMERE_SERVER_PACKAGE_FILE", "server-linux.zip"},
        {"QUILLMERE_DOWNLOAD_TIMEOUT_S", "7"},
        {"QUILLMERE_GEMINI_LISTING_URL", "https://g.test/x?key="}},
       "https://files.test/r", "server-linux.zip", 7, "https://g.test/x?key=", 0},
      // Empty values keep the defaults; a timeout that is not 1 to 3600 warns.
      {{{"QUILLMERE_SERVER_PACKAGE_FILE", ""}, {"QUILLMERE_DOWNLOAD_TIMEOUT_S", "0"}},
       "", "llm-server-deploy-package-velquarin-v0.4.8-win.zip", 60,
       "https://generativelanguage.googleapis.com/v1beta/models/gemini-pro:generateContent?key=", 1},
      {{{"QUILLMERE_DOWNLOAD_TIMEOUT_S", "60s"}}, "", "llm-server-deploy-package-velquarin-v0.4.8-win.zip", 60,
       "https://generativelanguage.googleapis.com/v1beta/models/gemini-pro:generateContent?key=", 1},
  };
  for (auto& c : cases) {
    c.env["HOME"] = "/h";
    auto r = read_settings(env_table(c.env), {}, kOwnExe);
    ASSERT_FALSE(r.error);
    const auto& p = r.settings.runtime_packages;
    EXPECT_EQ(p.release_base_url, c.base_url);
    EXPECT_EQ(p.server_package_file, c.server_file);
    EXPECT_EQ(p.download_timeout.count(), c.timeout_s);
    EXPECT_EQ(r.settings.gemini_listing_url, c.gemini);
    EXPECT_EQ(r.settings.warnings.size(), c.warnings);
  }

  // Each pin comes from its own setting.
  auto r = read_settings(env_table({{"HOME", "/h"},
                                    {"QUILLMERE_RELEASE_SHA256", digest + "1"},
                                    {"QUILLMERE_SERVER_PACKAGE_SHA256", digest + "2"},
                                    {"QUILLMERE_EMBEDDINGS_PACKAGE_SHA256", digest + "3"},
                                    {"QUILLMERE_GPU_PACKAGE_SHA256", digest + "4"}}),
                         {}, kOwnExe);
  const auto& p = r.settings.runtime_packages;
  EXPECT_EQ(p.release.sha256, digest + "1");
  EXPECT_EQ(p.server_package.sha256, digest + "2");
  EXPECT_EQ(p.embeddings_package.sha256, digest + "3");
  EXPECT_EQ(p.gpu_add_on.sha256, digest + "4");
}

// The accepted range is 1 to 3600 whole seconds. A suffix, an empty value or a negative number
// warns and keeps 60.
TEST(Settings, EmbeddingTimeout) {
  struct Case {
    std::optional<std::string> value;
    int32_t seconds;
    bool warned;
  } cases[] = {{std::nullopt, 60, false}, {"1", 1, false},   {"3600", 3600, false}, {"0", 60, true},
               {"3601", 60, true},        {"5s", 60, true}, {"", 60, true},        {"-2", 60, true}};
  for (const auto& c : cases) {
    std::map<std::string, std::string> env{{"HOME", "/h"}};
    if (c.value) env["QUILLMERE_EMBEDDING_TIMEOUT_S"] = *c.value;
    auto r = read_settings(env_table(env), {}, kOwnExe);
    ASSERT_FALSE(r.error);
    EXPECT_EQ(r.settings.embedding_timeout_s, c.seconds) << c.value.value_or("(unset)");
    EXPECT_EQ(r.settings.warnings.size(), c.warned ? 1u : 0u) << c.value.value_or("(unset)");
  }
}

// The member pointers let one table of cases run against both bounds. Surrounding spaces are
// accepted, but a suffix, zero, a negative number, an empty value or an overflowing number each
// warn once and keep the bound's default.
TEST(Settings, MaxTaskBytes) {
  struct Bound {
    const char* setting;
    uint64_t velq::Settings::*field;
    uint64_t fallback;
  } bounds[] = {{"QUILLMERE_MAX_TASK_BYTES", &velq::Settings::max_task_bytes, 64ull << 20},
                {"QUILLMERE_MAX_ALL_TASKS_BYTES", &velq::Settings::max_all_tasks_bytes, 256ull << 20}};
  struct Case {
    std::optional<std::string> value;
    uint64_t bytes;  // 0: the bound's default
    bool warned;
  } cases[] = {{std::nullopt, 0, false}, {"4096", 4096, false}, {" 1 ", 1, false},
               {"0", 0, true},           {"4k", 0, true},       {"-5", 0, true},
               {"", 0, true},            {"99999999999999999999", 0, true}};
  for (const auto& b : bounds) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(b.setting) + "=" + c.value.value_or("(unset)"));
      std::map<std::string, std::string> env{{"HOME", "/h"}};
      if (c.value) env[b.setting] = *c.value;
      auto r = read_settings(env_table(env), {}, kOwnExe);
      ASSERT_FALSE(r.error);
      // .* reads the field that the Bound row points at.
      EXPECT_EQ(r.settings.*b.field, c.bytes == 0 ? b.fallback : c.bytes);
      EXPECT_EQ(r.settings.warnings.size(), c.warned ? 1u : 0u);
    }
  }
}

TEST(Settings, ProviderEndpointsAndCallTimeouts) {
  using namespace std::chrono_literals;
  // Every publisher's endpoint is its own setting; empty keeps the default.
  std::map<std::string, std::string> env{{"HOME", "/h"}};
  // Each publisher's URL carries the publisher's name, so an endpoint wired to the wrong setting
  // shows up as a mismatch.
  for (const auto& row : velq::ai::publisher_rows())
    env[std::string(row.setting)] = "http://127.0.0.1:9/" + std::string(row.publisher);
  env["QUILLMERE_KIMI_API_URL"] = "";
  auto r = read_settings(env_table(env), {}, kOwnExe);
  ASSERT_FALSE(r.error);
  for (const auto& row : velq::ai::publisher_rows()) {
    SCOPED_TRACE(row.publisher);
    // For Kimi the empty value must leave the default from a default-constructed
    // ProviderEndpoints.
    const std::string expected = row.publisher == "Kimi" ? velq::ai::ProviderEndpoints{}.kimi_api_url
                                                         : "http://127.0.0.1:9/" + std::string(row.publisher);
    EXPECT_EQ(velq::ai::endpoint_for_publisher(r.settings.provider_endpoints, row.publisher), expected);
  }

  // Connect and read default to 300 s and write to 5 s. Values from 1 up to 86400 s are taken.
  // Zero, 86401, a suffix, an empty value or a negative number each warn once and keep the
  // default.
  struct Case {
    std::map<std::string, std::string> env;
    std::chrono::milliseconds connect, read, write;
    size_t warnings;
  } cases[] = {
      {{}, 300s, 300s, 5s, 0},
      {{{"QUILLMERE_PROVIDER_CONNECT_TIMEOUT_S", "10"},
        {"QUILLMERE_PROVIDER_READ_TIMEOUT_S", "86400"},
        {"QUILLMERE_PROVIDER_WRITE_TIMEOUT_S", "1"}},
       10s, 86400s, 1s, 0},
      {{{"QUILLMERE_PROVIDER_CONNECT_TIMEOUT_S", "0"},
        {"QUILLMERE_PROVIDER_READ_TIMEOUT_S", "86401"},
        {"QUILLMERE_PROVIDER_WRITE_TIMEOUT_S", "5s"}},
       300s, 300s, 5s, 3},
      {{{"QUILLMERE_PROVIDER_READ_TIMEOUT_S", ""}, {"QUILLMERE_PROVIDER_WRITE_TIMEOUT_S", "-2"}}, 300s, 300s, 5s, 2},
  };
  for (auto& c : cases) {
    c.env["HOME"] = "/h";
    auto t = read_settings(env_table(c.env), {}, kOwnExe);
    ASSERT_FALSE(t.error);
    EXPECT_EQ(t.settings.provider_timeouts.connect, c.connect);
    EXPECT_EQ(t.settings.provider_timeouts.read, c.read);
    EXPECT_EQ(t.settings.provider_timeouts.write, c.write);
    EXPECT_EQ(t.settings.warnings.size(), c.warnings);
  }
}

}  // namespace
