// Start-up of the real binary: port and environment rules, the single-
// instance guard, bind failures, the data root and the vector engine.

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/file_system.h"
#include "support/raw_http.h"
#include "support/service_process.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

using velq::test::free_loopback_port;
using velq::test::ServiceOptions;
using velq::test::ServiceProcess;

// Upper bound on how long a process that should exit may take.
constexpr auto kExitWithin = std::chrono::seconds(10);

// When QUILLMERE_HTTP_PORT holds a valid number, it wins over the argument. Otherwise the first
// argument decides, and digits followed by letters still serve on the digits. Extra arguments are
// ignored, and a bad argument goes unreported when the environment supplies the port.
TEST(StartupPort, ArgumentAndEnvironmentRules) {
  int p = free_loopback_port();
  int q = free_loopback_port();
  std::string ps = std::to_string(p), qs = std::to_string(q);
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> env;
    int serves_on;
  } cases[] = {
      {{ps}, std::nullopt, p},
      {{ps + "abc"}, std::nullopt, p},
      {{ps}, qs, q},  // the environment wins over the argument
      {{ps}, "letters", p},
      {{ps}, "", p},
      {{ps, "x"}, qs, q},  // two arguments are ignored
      {{ps, "--pdf-worker"}, qs, q},  // not worker mode: that is the first argument only
      {{"abc"}, qs, q},  // a bad argument is forgiven when the environment wins
  };
  for (const auto& c : cases) {
    ServiceOptions o;
    o.args = c.args;
    o.port = c.serves_on;
    o.set_port_env = false;
    if (c.env) o.env = {{"QUILLMERE_HTTP_PORT", *c.env}};
    ServiceProcess service(o);
    EXPECT_TRUE(service.wait_ready()) << c.args[0] << " env=" << c.env.value_or("(unset)") << '\n'
                                      << service.stderr_text();
  }
}

// Every bad port exits with 2 and a single stderr line. A non-numeric argument is reported even
// when the environment value is also bad. Out-of-range values, whether from the argument or the
// environment, show the rejected number after the address.
TEST(StartupPort, BadPortsEndStartUpWithOneLine) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> env;
    std::string line;
  } cases[] = {
      {{"abc"}, std::nullopt, "Cannot listen on 127.0.0.1: the port argument \"abc\" is not a number\n"},
      {{"abc"}, "nope", "Cannot listen on 127.0.0.1: the port argument \"abc\" is not a number\n"},
      {{"70000"}, std::nullopt, "Cannot listen on 127.0.0.1:70000: the port must be between 1 and 65535\n"},
      {{}, "0", "Cannot listen on 127.0.0.1:0: the port must be between 1 and 65535\n"},
      {{}, "-5", "Cannot listen on 127.0.0.1:-5: the port must be between 1 and 65535\n"},
  };
  for (const auto& c : cases) {
    ServiceOptions o;
    o.args = c.args;
    o.set_port_env = false;
    if (c.env) o.env = {{"QUILLMERE_HTTP_PORT", *c.env}};
    ServiceProcess service(o);
    EXPECT_EQ(service.wait_exit(kExitWithin), 2);
    EXPECT_EQ(service.stderr_text(), c.line);
  }
}

// Exits with 2 and one line carrying the system's message.
TEST(StartupPort, PortInUseEndsStartUpWithOneLine) {
  // Held by a listener that allows port sharing: we must still not share.
  velq::test::SharingListener holder;
  ServiceOptions o;
  o.port = holder.port();
  ServiceProcess service(o);
  EXPECT_EQ(service.wait_exit(kExitWithin), 2);
  EXPECT_EQ(service.stderr_text(), "Cannot listen on 127.0.0.1:" + std::to_string(o.port) + ": Address already in use\n");
}

TEST(InstanceGuard, SecondInstanceIsRefusedButWorkerModeIsNot) {
  ServiceProcess first;
  ASSERT_TRUE(first.wait_ready()) << first.stderr_text();

  ServiceOptions second_options;
  // Same instance name as the running service, started without waiting for it to go away.
  second_options.instance_name = first.instance_name();
  second_options.wait_for_other_instance = false;
  ServiceProcess second(second_options);
  // The refusal exits with 1, and the data-root check shows it happens before the root is created.
  EXPECT_EQ(second.wait_exit(kExitWithin), 1);
  EXPECT_EQ(second.stderr_text(), "Application Error: Another instance of the application is already running.\n");
  EXPECT_FALSE(fs::exists(second.data_root()));  // refused before anything else

  ServiceOptions worker_options;
  worker_options.instance_name = first.instance_name();
  worker_options.wait_for_other_instance = false;
  // "--pdf-worker" as the first argument skips the instance guard, whatever arguments follow.
  worker_options.args = {"--pdf-worker", "ignored", "arguments"};
  ServiceProcess worker(worker_options);
  EXPECT_EQ(worker.wait_exit(kExitWithin), 0);  // input ended at once
  EXPECT_EQ(worker.stderr_text(), "");

  // The first instance is unaffected.
  auto res = first.post("/ping", "", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
}

TEST(InstanceGuard, ServicesOfDifferentNamesRunSideBySide) {
  ServiceProcess first;
  ServiceProcess second;
  ASSERT_NE(first.instance_name(), second.instance_name());
  EXPECT_TRUE(first.wait_ready()) << first.stderr_text();
  EXPECT_TRUE(second.wait_ready()) << second.stderr_text();
}

TEST(InstanceGuard, OverlongNameEndsStartUpWithOneLine) {
  ServiceOptions o;
  // 108 bytes is refused by name and length; the message gives 107 as the limit.
  o.instance_name = std::string(108, 'n');
  o.wait_for_other_instance = false;
  ServiceProcess service(o);
  EXPECT_EQ(service.wait_exit(kExitWithin), 2);
  EXPECT_EQ(service.stderr_text(), "QUILLMERE_INSTANCE_NAME is 108 bytes long; at most 107 are allowed\n");
}

TEST(InstanceGuard, ReleasedWhenTheHolderIsKilled) {
  std::string name;
  {
    ServiceProcess first;
    name = first.instance_name();
    ASSERT_TRUE(first.wait_ready());
    // After SIGKILL the harness reports the exit status as 128 plus the signal number.
    first.kill(SIGKILL);
    EXPECT_EQ(first.wait_exit(kExitWithin), 128 + SIGKILL);
  }
  ServiceOptions o;
  o.instance_name = name;
  o.wait_for_other_instance = false;  // the kernel has freed the guard with its holder
  ServiceProcess next(o);
  EXPECT_TRUE(next.wait_ready()) << next.stderr_text();
}

// The root path begins with the harness's "{scratch}" form, and the check reads the folders back
// from service.scratch(). Every folder created on the way gets mode 0700, not only the last one.
TEST(DataRoot, CreatedPrivateWithItsParentsBeforeServing) {
  ServiceOptions o;
  o.env = {{"QUILLMERE_ROOT_DIR", "{scratch}/deep/nested/root"}};
  ServiceProcess service(o);
  ASSERT_TRUE(service.wait_ready()) << service.stderr_text();
  for (const char* folder : {"deep", "deep/nested", "deep/nested/root"})
    EXPECT_EQ(velq::platform::mode_of((service.scratch() / folder).string()), 0700) << folder;
}

// An existing root that others can open is narrowed to 0700, with one stdout notice naming the old
// mode. A root already at 0700 produces no notice.
TEST(DataRoot, ExistingRootOpenToOthersIsMadePrivate) {
  struct Case {
    fs::perms mode;
    std::string line;  // on standard output; empty: none
  } cases[] = {
      {fs::perms(0755), "had mode 0755; set to 0700\n"},
      {fs::perms(0770), "had mode 0770; set to 0700\n"},
      {fs::perms(0700), ""},
  };
  for (const auto& c : cases) {
    velq::test::TempDir place;
    fs::path root = place / "root";
    fs::create_directory(root);
    fs::permissions(root, c.mode);
    ServiceOptions o;
    o.env = {{"QUILLMERE_ROOT_DIR", root.string()}};
    ServiceProcess service(o);
    ASSERT_TRUE(service.wait_ready()) << service.stderr_text();
    EXPECT_EQ(velq::platform::mode_of(root.string()), 0700);
    std::string out = service.stdout_text();
    std::string notice = "Data root " + root.string() + " ";
    if (c.line.empty()) {
      EXPECT_EQ(out.find(notice), std::string::npos) << out;
    } else {
      EXPECT_NE(out.find(notice + c.line), std::string::npos) << out;
      // The first and last matches are at the same place only when the notice appears exactly
      // once.
      EXPECT_EQ(out.find(notice), out.rfind(notice)) << "one line only\n" << out;
    }
  }
}

// With QUILLMERE_ROOT_DIR set empty, the service uses the default root: ".velquarin" under HOME,
// which here is the harness's scratch "home" folder. No "root" folder is made.
TEST(DataRoot, DefaultsToTheHomeFolder) {
  ServiceOptions o;
  o.unset_env = {"QUILLMERE_ROOT_DIR", "USERPROFILE"};  // HOME decides
  o.env = {{"QUILLMERE_ROOT_DIR", ""}};                 // empty: the default stays
  ServiceProcess service(o);
  ASSERT_TRUE(service.wait_ready()) << service.stderr_text();
  EXPECT_EQ(velq::platform::mode_of((service.scratch() / "home/.velquarin").string()), 0700);
  EXPECT_FALSE(fs::exists(service.scratch() / "root"));
}

// Nothing can be created under /proc, so start-up exits with 2 and a message naming the path.
TEST(DataRoot, UncreatableRootEndsStartUp) {
  ServiceOptions o;
  o.env = {{"QUILLMERE_ROOT_DIR", "/proc/velq-cannot-create/root"}};
  ServiceProcess service(o);
  EXPECT_EQ(service.wait_exit(kExitWithin), 2);
  EXPECT_TRUE(service.stderr_text().starts_with("Cannot create the data root /proc/velq-cannot-create/root: "))
      << service.stderr_text();
}

TEST(VectorEngine, MissingLibraryIsReportedAndTheServiceRuns) {
  // The library is built beside the service: a copy of the program in a
  // folder of its own has none (nor does its data root).
  velq::test::TempDir alone;
  const fs::path copy = alone / "velquarin-agent";
  fs::copy_file(VELQ_AGENT_BINARY, copy);
  ServiceOptions o;
  o.binary = copy.string();
  ServiceProcess service(o);
  ASSERT_TRUE(service.wait_ready()) << service.stderr_text();
  std::string out = service.stdout_text();
  std::string expected =
      "Get InitV2Func error! InitV2Func Error Code: 2\n"
      "Get CreateTableV2 failed!\n"
      "Get AddDocV2 failed!\n"
      "Get DoSearchV2 failed!\n"
      "Get LoadFromLocalV2 failed!\n"
      "Get PackResultsV2 failed!\n";
  // stdout begins with the library load failure, then one line for each entry point that could not
  // be found. The service still becomes ready.
  EXPECT_TRUE(out.starts_with("Load library libkvorn.so failed! Error Code: 2\n" + expected)) << out;
}

TEST(VectorEngine, TheLibraryBesideTheServiceIsLoaded) {
  // Precondition: the build puts libkvorn.so next to the binary.
  ASSERT_TRUE(fs::exists(fs::path(VELQ_AGENT_BINARY).parent_path() / "libkvorn.so"));
  ServiceProcess service;
  ASSERT_TRUE(service.wait_ready()) << service.stderr_text();
  const std::string out = service.stdout_text();
  EXPECT_EQ(out.find("libkvorn.so failed"), std::string::npos) << out;
  // No load or lookup line of any kind reports "failed!".
  EXPECT_EQ(out.find("failed!"), std::string::npos) << out;
}

}  // namespace
