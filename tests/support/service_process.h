#pragma once
// Starts the real service binary for end-to-end tests: on a free loopback
// port, under a single-instance name of its own (so that tests run beside a
// service the user started), with its own data root, home and public folders
// in a scratch folder, its own environment (the caller's QUILLMERE_* and
// VELQUARIN_* settings are not passed on), and its standard output and error
// captured to files.
// The process is killed and reaped when the object goes away.


#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/http_client.h"
#include "support/temp_dir.h"

// Test programs are compiled with the path of the built service.
#ifdef VELQ_AGENT_BINARY
#define VELQ_DEFAULT_AGENT_BINARY VELQ_AGENT_BINARY
#else
#define VELQ_DEFAULT_AGENT_BINARY ""
#endif

namespace velq::test {

struct ServiceOptions {
  std::string binary = VELQ_DEFAULT_AGENT_BINARY;
  std::vector<std::string> args;  // after the program name
  // Set on top of the defaults below (an entry here wins); "{scratch}" in a
  // value stands for the process's scratch folder.
  std::vector<std::pair<std::string, std::string>> env;
  // Removed from the environment, defaults included.
  std::vector<std::string> unset_env;
  // 0: a free loopback port. Passed as QUILLMERE_HTTP_PORT unless
  // set_port_env is false (for tests of the port rules).
  int port = 0;
  bool set_port_env = true;
  // QUILLMERE_ROOT_DIR = scratch/root, USERPROFILE = HOME = scratch/home,
  // PUBLIC = scratch/public.
  bool isolate_folders = true;
  // QUILLMERE_INSTANCE_NAME; empty: a name no other process uses. Give
  // another service's instance_name() to test the guard.
  std::string instance_name;
  // The guard admits one service per name: wait until no other process
  // holds the name before starting (off for tests of the guard itself).
  bool wait_for_other_instance = true;
  std::chrono::milliseconds timeout{std::chrono::seconds(20)};
};

class ServiceProcess {
 public:
  // Starts the process; does not wait until it answers (see wait_ready).
  // Throws std::runtime_error when it cannot be started.
  explicit ServiceProcess(ServiceOptions options = {});
  ~ServiceProcess();
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  // Polls POST /ping until it answers 200 (true), or until the process ends
  // or the timeout passes (false).
  bool wait_ready();
  // The exit code once the process has ended within the timeout (128 +
  // signal for a signal), nullopt if it still runs.
  std::optional<int> wait_exit(std::optional<std::chrono::milliseconds> timeout = std::nullopt);
  bool running();
  void kill(int signal);

  int pid() const { return pid_; }
  const std::string& instance_name() const { return options_.instance_name; }
  int port() const { return port_; }
  const std::filesystem::path& scratch() const { return scratch_.path(); }
  std::filesystem::path data_root() const { return scratch_.path() / "root"; }

  // The process's peak resident set (VmHWM), in bytes; 0 when unknown.
  uint64_t peak_resident_bytes() const;

  std::string stdout_text() const;
  std::string stderr_text() const;
  // Polls the captured output for a text.
  bool wait_for_stdout(std::string_view text, std::optional<std::chrono::milliseconds> timeout = std::nullopt) const;
  bool wait_for_stderr(std::string_view text, std::optional<std::chrono::milliseconds> timeout = std::nullopt) const;

  // A client of the service's port with short timeouts.
  // A request to this service; nullopt when no answer came.
  std::optional<OutboundResponse> send(const std::string& method, const std::string& path, std::string body = {},
                                       const std::string& content_type = "application/json") const;
  std::optional<OutboundResponse> post(const std::string& path, std::string body,
                                       const std::string& content_type = "application/json") const;
  std::optional<OutboundResponse> get(const std::string& path) const;

 private:
  ServiceOptions options_;
  TempDir scratch_;
  int port_ = 0;
  int pid_ = -1;
  std::optional<int> exit_code_;
};

// A single-instance name that no other test or service uses.
std::string unique_instance_name();

// Waits until no process holds the single-instance guard of that name; false
// when one still does after the timeout.
bool wait_for_no_instance(const std::string& name, std::chrono::milliseconds timeout);

}  // namespace velq::test
