/*
 * Tests the separate parsers that read_settings is built on: the leading-integer rule, port
 * resolution from the arguments and the environment, folder defaults, and the individual numeric,
 * path and HTTP settings with their fallbacks. Most take an env_table lookup or an optional
 * string, together with a warnings vector that gains one entry per rejected value. The cases show
 * two parsing styles. Ports, worker counts and the PDF timeout use the lenient leading-number
 * rule. Byte counts and the stall timeout require the whole value to be a number, in some cases
 * allowing surrounding spaces.
 */
#include "host/startup_config.h"

#include <gtest/gtest.h>

#include <map>

#include "support/env_table.h"

namespace {

using velq::test::env_table;

// Leading whitespace and one optional sign are skipped, digits are read up to the first non-digit,
// and a digit must follow the sign at once. A value outside the int32 range gives nullopt, as do
// empty text and text without a leading number.
TEST(ParseLeadingInt, LeadingNumberRule) {
  struct Case {
    const char* text;
    std::optional<int32_t> want;
  } cases[] = {
      {"8090", 8090},         {"  8090", 8090},    {"+8090", 8090},      {"-3", -3},
      {"8090abc", 8090},      {"6x", 6},           {"\t\n42 ", 42},      {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},                  {"2147483648", std::nullopt},
      {"99999999999999999999", std::nullopt},      {"", std::nullopt},   {"abc", std::nullopt},
      {"+", std::nullopt},    {"- 5", std::nullopt}, {"x8090", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(velq::parse_leading_int(c.text), c.want) << '"' << c.text << '"';
}

// An argument is considered only when it is the sole one. The environment wins whenever it yields
// a number. bad_argument is set only when a sole argument yields no number and the environment
// does not win. The range is not checked here, so 70000 comes back unchanged.
TEST(ResolvePort, ArgumentsAndEnvironment) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> env;
    int32_t port;
    bool bad_argument;
  } cases[] = {
      {{}, std::nullopt, 9080, false},
      {{"8090"}, std::nullopt, 8090, false},
      {{"8090abc"}, std::nullopt, 8090, false},
      {{"8090", "x"}, std::nullopt, 9080, false},         // two arguments are ignored
      {{"8090", "--pdf-worker"}, std::nullopt, 9080, false},
      {{"8090", "x"}, "9191", 9191, false},
      {{"8090"}, "9191", 9191, false},                     // the environment wins
      {{"8090"}, "letters", 8090, false},                  // yields no number: ignored
      {{"8090"}, "", 8090, false},
      {{}, "9191", 9191, false},
      {{"abc"}, std::nullopt, 9080, true},                 // a bad single argument
      {{"abc"}, "9191", 9191, false},                      // ... unless the environment wins
      {{"abc"}, "nope", 9080, true},
      {{"99999999999"}, std::nullopt, 9080, true},
      {{"70000"}, std::nullopt, 70000, false},             // range is checked separately
  };
  for (const auto& c : cases) {
    // The result carries the chosen port and, optionally, the rejected argument.
    auto got = velq::resolve_port(c.args, c.env);
    std::string label = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(got.port, c.port) << label << " env=" << c.env.value_or("(unset)");
    EXPECT_EQ(got.bad_argument.has_value(), c.bad_argument) << label;
  }
}

// The valid range is 1 to 65535 inclusive.
TEST(ResolvePort, ValidRange) {
  EXPECT_FALSE(velq::is_valid_port(0));
  EXPECT_TRUE(velq::is_valid_port(1));
  EXPECT_TRUE(velq::is_valid_port(65535));
  EXPECT_FALSE(velq::is_valid_port(65536));
  EXPECT_FALSE(velq::is_valid_port(-1));
}

// USERPROFILE alone is enough to act as the home folder. The vectors and the three text indexes
// sit under data_root.
TEST(ResolveFolders, DefaultsUnderTheHomeFolder) {
  auto f = velq::resolve_folders(env_table({{"USERPROFILE", "/home/u"}}));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->data_root, "/home/u/.velquarin");
  EXPECT_EQ(f->zotero, "/home/u/Zotero");
  EXPECT_EQ(f->vault, "/home/u/Documents/Obsidian Vault");
  EXPECT_EQ(f->vectors, "/home/u/.velquarin/vectors");
  EXPECT_EQ(f->general_index, "/home/u/.velquarin/standard-text-index");
  EXPECT_EQ(f->private_index, "/home/u/.velquarin/private-text-index");
  EXPECT_EQ(f->obsidian_index, "/home/u/.velquarin/obsidian-text-index");
}

// QUILLMERE_ROOT_DIR moves every folder derived from data_root. The vault has its own override and
// Zotero has none.
TEST(ResolveFolders, OverridesAndEmptyValues) {
  auto f = velq::resolve_folders(
      env_table({{"HOME", "/h"}, {"QUILLMERE_ROOT_DIR", "/data/r"}, {"QUILLMERE_OBSIDIAN_VAULT", "/notes"}}));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->data_root, "/data/r");
  EXPECT_EQ(f->vectors, "/data/r/vectors");
  EXPECT_EQ(f->zotero, "/h/Zotero");  // no override for the reference manager
  EXPECT_EQ(f->vault, "/notes");

  // Empty values keep the defaults.
  f = velq::resolve_folders(env_table({{"HOME", "/h"}, {"QUILLMERE_ROOT_DIR", ""}, {"QUILLMERE_OBSIDIAN_VAULT", ""}}));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->data_root, "/h/.velquarin");
  EXPECT_EQ(f->vault, "/h/Documents/Obsidian Vault");

  // USERPROFILE comes before HOME.
  f = velq::resolve_folders(env_table({{"HOME", "/h"}, {"USERPROFILE", "/p"}}));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->data_root, "/p/.velquarin");
}

// Unset, empty or non-numeric values give 0 without a warning. Zero and negative values become 1
// silently. A leading number such as "6x" counts as 6. Anything above 16 is cut to 16 with one
// warning.
TEST(IndexingWorkers, FromTheSetting) {
  struct Case {
    std::optional<std::string> value;
    int32_t want;
    bool warned;
  } cases[] = {{std::nullopt, 0, false}, {"4", 4, false},  {"0", 1, false},    {"-3", 1, false},
               {"abc", 0, false},        {"6x", 6, false}, {"", 0, false},    {"16", 16, false},
               {"17", 16, true},         {"300", 16, true}, {"2147483647", 16, true}};
  for (const auto& c : cases) {
    std::vector<std::string> warnings;
    EXPECT_EQ(velq::indexing_workers_from(c.value, warnings), c.want) << c.value.value_or("(unset)");
    EXPECT_EQ(warnings.size(), c.warned ? 1u : 0u) << c.value.value_or("(unset)");
  }
  // Pins the exact wording of the warning that clamping produces.
  std::vector<std::string> warnings;
  velq::indexing_workers_from("300", warnings);
  EXPECT_EQ(warnings, std::vector<std::string>{"VELQUARIN_INDEX_WORKERS \"300\" is more than 16 PDF workers; using 16"});
}

// The leading-number rule means "90s" gives 90. Zero, negative, non-numeric, empty or
// int32-overflowing values warn and give 300. Values above 86400 are cut to 86400 without a
// warning.
TEST(PdfTimeout, FromTheSetting) {
  struct Case {
    std::optional<std::string> value;
    int32_t want;
    bool warns;
  } cases[] = {{std::nullopt, 300, false}, {"60", 60, false},   {"1", 1, false},      {"0", 300, true},
               {"-5", 300, true},          {"abc", 300, true}, {"", 300, true},      {"90s", 90, false},
               {"86401", 86400, false},    {"99999999999", 300, true}};
  for (const auto& c : cases) {
    std::vector<std::string> warnings;
    auto env = c.value ? env_table({{"QUILLMERE_PDF_TIMEOUT_S", *c.value}}) : env_table({});
    EXPECT_EQ(velq::pdf_timeout_seconds_from(env, warnings), c.want) << c.value.value_or("(unset)");
    EXPECT_EQ(warnings.size(), c.warns ? 1u : 0u) << c.value.value_or("(unset)");
  }
}

// Whole numbers are accepted with surrounding spaces, from 16777216 upwards, and 8 << 30 is still
// taken. Below that minimum, or on a suffix, empty, negative or overflowing value, the default is
// kept with one warning.
TEST(PdfWorkerMemory, FromTheSetting) {
  constexpr uint64_t kDefault = uint64_t{2} << 30;
  struct Case {
    std::optional<std::string> value;
    uint64_t want;
    bool warns;
  } cases[] = {{std::nullopt, kDefault, false},
               {"268435456", 268435456, false},
               {" 16777216 ", 16777216, false},
               {"16777215", kDefault, true},  // less than a worker needs to start
               {"0", kDefault, true},
               {"-1", kDefault, true},
               {"2G", kDefault, true},
               {"", kDefault, true},
               {"99999999999999999999", kDefault, true},
               {"8589934592", uint64_t{8} << 30, false}};
  for (const auto& c : cases) {
    std::vector<std::string> warnings;
    auto env = c.value ? env_table({{"QUILLMERE_PDF_WORKER_MEMORY_BYTES", *c.value}}) : env_table({});
    EXPECT_EQ(velq::pdf_worker_memory_bytes_from(env, warnings), c.want) << c.value.value_or("(unset)");
    EXPECT_EQ(warnings.size(), c.warns ? 1u : 0u) << c.value.value_or("(unset)");
  }
}

// A non-blank setting is used as it is, and a blank one means no worker process. When the setting
// is unset, the program's own path is used, and "/proc/self/exe" when that path is unknown or
// empty.
TEST(PdfWorkerProgram, SettingThenOwnExecutableNeverAPathLookup) {
  struct Case {
    std::optional<std::string> setting;
    std::optional<std::string> own_executable;
    std::optional<std::string> want;  // nullopt: parse in process
  } cases[] = {
      {"/opt/w", "/usr/bin/agent", "/opt/w"},
      {"", "/usr/bin/agent", std::nullopt},  // set but empty: no worker processes
      {" \t", "/usr/bin/agent", std::nullopt},
      {std::nullopt, "/usr/bin/agent", "/usr/bin/agent"},
      // Our own program even when its path cannot be read, never a bare
      // name that a spawn would look up in PATH.
      {std::nullopt, std::nullopt, "/proc/self/exe"},
      {std::nullopt, "", "/proc/self/exe"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(velq::pdf_worker_program_from(c.setting, c.own_executable), c.want)
        << c.setting.value_or("(unset)") << " / " << c.own_executable.value_or("(unknown)");
}

// With an empty environment there are no extra hosts and the body cap is 64 MiB. Allowed hosts are
// trimmed and lowercased, and empty items are dropped. Origins are lowercased and lose a trailing
// slash, but keep their port.
TEST(HttpSettings, DefaultsAndOverrides) {
  auto s = velq::http_settings_from(env_table({}));
  EXPECT_EQ(s.host, "127.0.0.1");
  EXPECT_EQ(s.max_body_bytes, 64u * 1024 * 1024);
  EXPECT_TRUE(s.access.allowed_hosts.empty());
  EXPECT_TRUE(s.warnings.empty());

  s = velq::http_settings_from(env_table({{"QUILLMERE_HTTP_HOST", "0.0.0.0"},
                                      {"QUILLMERE_ALLOWED_HOSTS", " Box.LAN , ,nas"},
                                      {"QUILLMERE_ALLOWED_ORIGINS", "https://App.example.com/,http://x:8080"},
                                      {"QUILLMERE_MAX_BODY_BYTES", "1000"}}));
  EXPECT_EQ(s.host, "0.0.0.0");
  EXPECT_EQ(s.access.allowed_hosts, (std::vector<std::string>{"box.lan", "nas"}));
  EXPECT_EQ(s.access.allowed_origins, (std::vector<std::string>{"https://app.example.com", "http://x:8080"}));
  EXPECT_EQ(s.max_body_bytes, 1000u);

  // Each rejected cap, including "12abc", which the leading-number rule would accept, keeps
  // kDefaultMaxBodyBytes and adds one warning.
  for (const char* bad : {"0", "-5", "12abc", "", "99999999999999999999"}) {
    s = velq::http_settings_from(env_table({{"QUILLMERE_MAX_BODY_BYTES", bad}}));
    EXPECT_EQ(s.max_body_bytes, velq::kDefaultMaxBodyBytes) << bad;
    EXPECT_EQ(s.warnings.size(), 1u) << bad;
  }
}

// The budget defaults to 128 << 20. An explicit budget below the body cap is raised to the cap
// with a warning. When the budget is unset and the cap is larger, the budget follows the cap
// silently. An invalid budget warns and falls back to the default, which already exceeds 2000.
TEST(HttpSettings, BodyBudgetNeverBelowTheLargestBody) {
  struct Case {
    std::optional<std::string> budget;
    std::optional<std::string> max_body;
    uint64_t bytes;
    size_t warnings;
  } cases[] = {
      {std::nullopt, std::nullopt, 128u << 20, 0},
      {"1048576", "1048576", 1048576, 0},
      {"1000", "4000", 4000, 1},
      {std::nullopt, "1073741824", 1u << 30, 0},  // follows a larger cap unasked
      {"lots", std::nullopt, 128u << 20, 1},
      {"0", "2000", 128u << 20, 1},
  };
  for (const auto& c : cases) {
    std::map<std::string, std::string> env;
    if (c.budget) env["QUILLMERE_BODY_BUDGET_BYTES"] = *c.budget;
    if (c.max_body) env["QUILLMERE_MAX_BODY_BYTES"] = *c.max_body;
    auto s = velq::http_settings_from(env_table(env));
    EXPECT_EQ(s.body_budget_bytes, c.bytes) << c.budget.value_or("(unset)");
    EXPECT_EQ(s.warnings.size(), c.warnings) << c.budget.value_or("(unset)");
  }
}

// Only bare digits from 1 to 3600 are taken, so a leading space or a suffix warns. Any warning
// must name the variable.
TEST(HttpSettings, BodyStallTimeoutInWholeSecondsOrTheDefault) {
  struct Case {
    std::optional<std::string> value;
    int32_t seconds;
    size_t warnings;
  } cases[] = {
      {std::nullopt, 30, 0}, {"1", 1, 0},   {"3600", 3600, 0}, {"0", 30, 1},  {"3601", 30, 1},
      {"-5", 30, 1},         {"10s", 30, 1}, {" 10", 30, 1},   {"", 30, 1},   {"99999999999", 30, 1},
  };
  for (const auto& c : cases) {
    std::map<std::string, std::string> env;
    if (c.value) env["QUILLMERE_BODY_STALL_TIMEOUT_S"] = *c.value;
    auto s = velq::http_settings_from(env_table(env));
    EXPECT_EQ(s.body_stall_timeout_s, c.seconds) << c.value.value_or("(unset)");
    ASSERT_EQ(s.warnings.size(), c.warnings) << c.value.value_or("(unset)");
    if (c.warnings) EXPECT_NE(s.warnings[0].find("QUILLMERE_BODY_STALL_TIMEOUT_S"), std::string::npos);
  }
}

// The warnings vector is shared across the calls, so the two rejected values leave two entries.
TEST(EmbeddingServerPort, DefaultOverrideAndRejectedValues) {
  std::vector<std::string> warnings;
  EXPECT_EQ(velq::embedding_server_port_from(env_table({}), warnings), 9099);
  EXPECT_EQ(velq::embedding_server_port_from(env_table({{"QUILLMERE_EMBEDDING_SERVER_PORT", "19099"}}), warnings), 19099);
  EXPECT_TRUE(warnings.empty());
  EXPECT_EQ(velq::embedding_server_port_from(env_table({{"QUILLMERE_EMBEDDING_SERVER_PORT", "0"}}), warnings), 9099);
  EXPECT_EQ(velq::embedding_server_port_from(env_table({{"QUILLMERE_EMBEDDING_SERVER_PORT", "x"}}), warnings), 9099);
  EXPECT_EQ(warnings.size(), 2u);
}

// An IPv6 literal such as ::1 is bracketed before the port is appended.
TEST(AddressText, BracketsIpv6) {
  EXPECT_EQ(velq::address_text("127.0.0.1", 9080), "127.0.0.1:9080");
  EXPECT_EQ(velq::address_text("::1", 9080), "[::1]:9080");
}

}  // namespace
