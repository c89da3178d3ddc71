/*
 * Runs the service binary as a child process for a test, on its own port and single-instance name,
 * with its output captured in files under scratch(). The constructor picks the port and name,
 * builds the child's environment and spawns it; wait_ready polls /ping until it answers, and send,
 * post and get make HTTP calls to it. exit_code_ caches the exit status once seen, so running,
 * kill and wait_exit agree after the child is reaped, and the destructor SIGKILLs and reaps a
 * child still running.
 */
#include "support/service_process.h"

#include <signal.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <stdexcept>

#include "platform/environment.h"
#include "platform/instance_guard.h"
#include "platform/process.h"
#include "support/raw_http.h"
#include "support/wait.h"

extern char** environ;

namespace velq::test {
namespace {

// Matches the whole "NAME=value" entry by prefix.
bool is_service_setting(std::string_view entry) {
  return entry.starts_with("QUILLMERE_") || entry.starts_with("VELQUARIN_");
}

// Replaces every "{scratch}", so "{scratch}/models" becomes the scratch path followed by
// "/models".
std::string with_scratch(std::string value, const std::filesystem::path& scratch) {
  const std::string placeholder = "{scratch}";
  for (size_t at; (at = value.find(placeholder)) != std::string::npos;) value.replace(at, placeholder.size(), scratch.string());
  return value;
}

std::vector<std::string> child_environment(const ServiceOptions& o, const std::filesystem::path& scratch, int port) {
  std::vector<std::pair<std::string, std::string>> set;
  // put drops any earlier entry of that name, so later settings win: the options' env overrides
  // the folders, port and instance name set above.
  auto put = [&](const std::string& name, std::string value) {
    std::erase_if(set, [&](const auto& kv) { return kv.first == name; });
    set.emplace_back(name, std::move(value));
  };
  if (o.isolate_folders) {
    put("QUILLMERE_ROOT_DIR", (scratch / "root").string());
    put("USERPROFILE", (scratch / "home").string());
    put("HOME", (scratch / "home").string());
    put("PUBLIC", (scratch / "public").string());
  }
  if (o.set_port_env) put("QUILLMERE_HTTP_PORT", std::to_string(port));
  put("QUILLMERE_INSTANCE_NAME", o.instance_name);
  for (const auto& [name, value] : o.env) put(name, with_scratch(value, scratch));
  // Names in unset_env are removed from set even when set above.
  for (const auto& name : o.unset_env)
    std::erase_if(set, [&](const auto& kv) { return kv.first == name; });
  std::vector<std::string> remove = o.unset_env;
  // remove gathers unset_env plus the name part of every QUILLMERE_ or VELQUARIN_ entry in this
  // process's own environment, for platform::environment_with.
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    if (is_service_setting(entry)) remove.emplace_back(entry.substr(0, entry.find('=')));
  }
  return platform::environment_with(set, remove);
}

}  // namespace

// The pid keeps names distinct between test processes running together, and the atomic counter
// keeps them distinct between calls in one process, even from several threads.
std::string unique_instance_name() {
  static std::atomic<int> counter{0};
  return "velquarin-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

bool wait_for_no_instance(const std::string& name, std::chrono::milliseconds timeout) {
  return wait_until([&] { return !platform::instance_guard_held(name); }, timeout);
}

ServiceProcess::ServiceProcess(ServiceOptions options) : options_(std::move(options)) {
  if (options_.binary.empty()) throw std::runtime_error("no service binary given");
  // A port of 0 in the options means a free one is picked.
  port_ = options_.port ? options_.port : free_loopback_port();
  if (options_.instance_name.empty()) options_.instance_name = unique_instance_name();
  // Throws when the name is still held after options_.timeout.
  if (options_.wait_for_other_instance && !wait_for_no_instance(options_.instance_name, options_.timeout))
    throw std::runtime_error("another process holds the single-instance name " + options_.instance_name);
  std::filesystem::create_directories(scratch() / "home");
  std::filesystem::create_directories(scratch() / "public");

  platform::SpawnOptions spawn;
  spawn.argv.push_back(options_.binary);
  spawn.argv.insert(spawn.argv.end(), options_.args.begin(), options_.args.end());
  spawn.environment = child_environment(options_, scratch(), port_);
  spawn.stdin_to = platform::Redirect::null();
  // stdout and stderr go to files so they outlast the child and can be reread while it runs.
  spawn.stdout_to = platform::Redirect::file((scratch() / "stdout.txt").string());
  spawn.stderr_to = platform::Redirect::file((scratch() / "stderr.txt").string());
  auto started = platform::spawn_process(spawn);
  if (!started.ok()) throw std::runtime_error("cannot start " + options_.binary);
  pid_ = started.child.pid;
}

ServiceProcess::~ServiceProcess() {
  if (running()) kill(SIGKILL);
  // Waits up to 10 seconds to reap after the kill.
  wait_exit(std::chrono::seconds(10));
}

// A zero timeout checks without blocking; once an exit is seen it stays cached.
bool ServiceProcess::running() { return !wait_exit(std::chrono::milliseconds(0)); }

void ServiceProcess::kill(int signal) {
  // No signal is sent once the exit is recorded, as the reaped pid may belong to another process
  // by then.
  if (!exit_code_) ::kill(pid_, signal);
}

std::optional<int> ServiceProcess::wait_exit(std::optional<std::chrono::milliseconds> timeout) {
  if (!exit_code_) exit_code_ = platform::wait_for_exit_within(pid_, timeout.value_or(options_.timeout));
  return exit_code_;
}

// The predicate also ends the wait when the child exits, and the final running() turns that case
// into false.
bool ServiceProcess::wait_ready() {
  return wait_until(
      [&] {
        if (!running()) return true;
        auto res = post("/ping", "");
        return res && res->status == 200;
      },
      options_.timeout) &&
         running();
}

std::string ServiceProcess::stdout_text() const { return read_file(scratch() / "stdout.txt"); }
// VmHWM is in kB; stoull skips the spaces and stops at " kB", so "VmHWM:  2048 kB" gives 2097152.
// Gives 0 when the line or the process is gone.
uint64_t ServiceProcess::peak_resident_bytes() const {
  std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  return 0;
}

std::string ServiceProcess::stderr_text() const { return read_file(scratch() / "stderr.txt"); }

// Rereads the whole file at each check until text appears or the timeout passes.
bool ServiceProcess::wait_for_stdout(std::string_view text, std::optional<std::chrono::milliseconds> timeout) const {
  return wait_until([&] { return stdout_text().find(text) != std::string::npos; }, timeout.value_or(options_.timeout));
}

bool ServiceProcess::wait_for_stderr(std::string_view text, std::optional<std::chrono::milliseconds> timeout) const {
  return wait_until([&] { return stderr_text().find(text) != std::string::npos; }, timeout.value_or(options_.timeout));
}

std::optional<OutboundResponse> ServiceProcess::send(const std::string& method, const std::string& path,
                                                     std::string body, const std::string& content_type) const {
  // One client serves every call from every instance; only non-GET requests carry a Content-Type.
  static const HttpClient client;
  OutboundRequest request;
  request.method = method;
  request.url = "http://127.0.0.1:" + std::to_string(port_) + path;
  if (method != "GET") request.headers = {{"Content-Type", content_type}};
  request.body = std::move(body);
  request.limits.connect_timeout = std::chrono::seconds(2);
  request.limits.total_timeout = std::chrono::seconds(10);
  HttpResult result = client.send(request);
  // Any answer counts, whatever its status; only a failed exchange is none.
  if (result.response.status == 0) return std::nullopt;
  return std::move(result.response);
}

std::optional<OutboundResponse> ServiceProcess::post(const std::string& path, std::string body,
                                                     const std::string& content_type) const {
  return send("POST", path, std::move(body), content_type);
}

std::optional<OutboundResponse> ServiceProcess::get(const std::string& path) const { return send("GET", path); }

}  // namespace velq::test
