#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>

#include "platform/path_name.h"
#include "platform/process_lookup.h"

extern char** environ;

namespace velq::platform {
namespace {

// Children started in their own process group, by pid, with the base name of
// their program. An entry is removed only after the child has ended and just
// before it is reaped, always under the mutex, so a signal sent under the
// mutex can never reach a reused pid.
struct TrackedChildren {
  std::mutex mutex;
  std::map<int, std::string> by_pid;
};

TrackedChildren& tracked() {
  static TrackedChildren* t = new TrackedChildren;  // never destroyed: used until exit
  return *t;
}

// Owns one initialised posix_spawn object (file actions or attributes).
template <class T, int (*Init)(T*), int (*Destroy)(T*)>
class SpawnObject {
 public:
  SpawnObject() { ok_ = Init(&value_) == 0; }
  ~SpawnObject() {
    if (ok_) Destroy(&value_);
  }
  SpawnObject(const SpawnObject&) = delete;
  SpawnObject& operator=(const SpawnObject&) = delete;
  T* get() { return &value_; }
  bool ok() const { return ok_; }

 private:
  T value_;
  bool ok_ = false;
};

using SpawnFileActions =
    SpawnObject<posix_spawn_file_actions_t, ::posix_spawn_file_actions_init, ::posix_spawn_file_actions_destroy>;
using SpawnAttr = SpawnObject<posix_spawnattr_t, ::posix_spawnattr_init, ::posix_spawnattr_destroy>;

// Adds the file actions for one standard stream; for a pipe, returns our end.
int plan_stream(const Redirect& r, int target_fd, posix_spawn_file_actions_t* fa, UniqueFd& our_end,
                UniqueFd& child_end) {
  switch (r.kind) {
    case Redirect::Kind::Inherit:
      return 0;
    case Redirect::Kind::Null:
      return ::posix_spawn_file_actions_addopen(fa, target_fd, "/dev/null", target_fd == 0 ? O_RDONLY : O_WRONLY,
                                                0);
    case Redirect::Kind::File: {
      int flags = target_fd == 0 ? O_RDONLY : (O_WRONLY | O_CREAT | O_TRUNC);
      return ::posix_spawn_file_actions_addopen(fa, target_fd, r.path.c_str(), flags, 0600);
    }
    case Redirect::Kind::Pipe: {
      int fds[2];
      if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
      // fds[0] is the read end: ours for stdout/stderr, the child's for stdin.
      bool child_reads = target_fd == 0;
      our_end.reset(child_reads ? fds[1] : fds[0]);
      child_end.reset(child_reads ? fds[0] : fds[1]);
      return ::posix_spawn_file_actions_adddup2(fa, child_end.get(), target_fd);
    }
  }
  return EINVAL;
}

std::vector<char*> c_strings(const std::vector<std::string>& v) {
  std::vector<char*> out;
  out.reserve(v.size() + 1);
  for (const auto& s : v) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

// Reaps a child known to have ended, dropping it from the tracked set first.
ChildExit reap_exit(int pid) {
  {
    std::lock_guard lock(tracked().mutex);
    tracked().by_pid.erase(pid);
  }
  int status = 0;
  pid_t got;
  do {
    got = ::waitpid(pid, &status, 0);
  } while (got < 0 && errno == EINTR);
  ChildExit out;
  if (got != pid) return out;
  if (WIFEXITED(status)) out.code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) out.signal = WTERMSIG(status);
  return out;
}

int reap(int pid) {
  ChildExit e = reap_exit(pid);
  return e.signal != 0 ? 128 + e.signal : e.code;
}

// True when the child has ended (without reaping it); false while it runs.
// nullopt when pid is not a child of ours.
std::optional<bool> has_ended(int pid, bool block) {
  siginfo_t info{};
  int flags = WEXITED | WNOWAIT | (block ? 0 : WNOHANG);
  int rc;
  do {
    rc = ::waitid(P_PID, static_cast<id_t>(pid), &info, flags);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) return std::nullopt;
  return info.si_pid == pid;
}

}  // namespace

SpawnResult spawn_process(const SpawnOptions& options) {
  SpawnResult result;
  if (options.argv.empty() || options.argv[0].empty()) {
    result.error = EINVAL;
    return result;
  }
  SpawnFileActions fa;
  SpawnAttr attr;
  if (!fa.ok() || !attr.ok()) {
    result.error = ENOMEM;
    return result;
  }
  UniqueFd child_in, child_out, child_err;
  int rc = plan_stream(options.stdin_to, 0, fa.get(), result.child.stdin_pipe, child_in);
  if (rc == 0) rc = plan_stream(options.stdout_to, 1, fa.get(), result.child.stdout_pipe, child_out);
  if (rc == 0) rc = plan_stream(options.stderr_to, 2, fa.get(), result.child.stderr_pipe, child_err);
  if (rc == 0 && options.working_directory)
    rc = ::posix_spawn_file_actions_addchdir_np(fa.get(), options.working_directory->c_str());
  // Last, so that the streams above are already in place.
  if (rc == 0) rc = ::posix_spawn_file_actions_addclosefrom_np(fa.get(), 3);

  sigset_t defaults, empty_mask;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigemptyset(&empty_mask);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (options.own_process_group) flags |= POSIX_SPAWN_SETPGROUP;
  if (rc == 0) rc = ::posix_spawnattr_setsigdefault(attr.get(), &defaults);
  if (rc == 0) rc = ::posix_spawnattr_setsigmask(attr.get(), &empty_mask);
  if (rc == 0 && options.own_process_group) rc = ::posix_spawnattr_setpgroup(attr.get(), 0);
  if (rc == 0) rc = ::posix_spawnattr_setflags(attr.get(), flags);
  if (rc != 0) {
    result.error = rc;
    result.child = {};
    return result;
  }

  std::vector<char*> argv = c_strings(options.argv);
  std::vector<char*> envp;
  char** env = environ;
  if (options.environment) {
    envp = c_strings(*options.environment);
    env = envp.data();
  }
  bool search_path = options.argv[0].find('/') == std::string::npos;
  pid_t pid = -1;
  {
    // Held across the spawn so that a terminate_children running meanwhile
    // sees either no entry or a started child.
    std::unique_lock lock(tracked().mutex, std::defer_lock);
    if (options.own_process_group) lock.lock();
    rc = search_path ? ::posix_spawnp(&pid, argv[0], fa.get(), attr.get(), argv.data(), env)
                     : ::posix_spawn(&pid, argv[0], fa.get(), attr.get(), argv.data(), env);
    if (rc == 0 && options.own_process_group) tracked().by_pid[pid] = std::string(base_name(options.argv[0]));
  }
  if (rc != 0) {
    result.error = rc;
    result.child = {};
    return result;
  }
  result.child.pid = pid;
  return result;
}

int wait_for_exit(int pid) {
  auto ended = has_ended(pid, true);
  if (!ended || !*ended) return -1;
  return reap(pid);
}

ChildExit wait_for_child_exit(int pid) {
  auto ended = has_ended(pid, true);
  if (!ended || !*ended) return {};
  return reap_exit(pid);
}

std::optional<int> try_wait(int pid) {
  auto ended = has_ended(pid, false);
  if (!ended) return -1;
  if (!*ended) return std::nullopt;
  return reap(pid);
}

std::optional<bool> has_exited(int pid) { return has_ended(pid, false); }

std::optional<int> wait_for_exit_within(int pid, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    if (auto code = try_wait(pid)) return code;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

int stop_child(int pid, std::chrono::milliseconds grace) {
  auto ended = has_ended(pid, false);
  if (!ended) return -1;
  // An unreaped child keeps its pid (and so its group id) reserved: the
  // signals below cannot reach a stranger.
  const bool leads_group = ::getpgid(pid) == pid;
  const int target = leads_group ? -pid : pid;
  if (!*ended) {
    ::kill(target, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + grace;
    auto pause = std::chrono::milliseconds(1);
    while ((ended = has_ended(pid, false)) && !*ended && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(pause);
      pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
  }
  // Also when the child ended by itself: what it started in its group goes
  // with it.
  ::kill(target, SIGKILL);
  return wait_for_exit(pid);
}

int terminate_children(std::string_view exe_name, std::chrono::milliseconds grace) {
  std::vector<int> groups;
  {
    std::lock_guard lock(tracked().mutex);
    for (const auto& [pid, name] : tracked().by_pid) {
      if (!names_equal_ignoring_case(name, exe_name)) continue;
      if (::kill(-pid, SIGTERM) == 0) groups.push_back(pid);
    }
  }
  auto all_ended = [&] {
    for (int pid : groups)
      if (auto ended = has_ended(pid, false); ended && !*ended) return false;
    return true;
  };
  auto deadline = std::chrono::steady_clock::now() + grace;
  while (!all_ended() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  {
    // Whatever is left of each group (the leader, or what it started) goes
    // now; a group whose leader was reaped meanwhile is no longer ours.
    std::lock_guard lock(tracked().mutex);
    for (int pid : groups)
      if (tracked().by_pid.count(pid)) ::kill(-pid, SIGKILL);
  }
  return static_cast<int>(groups.size());
}

void exit_now(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(code);
}

}  // namespace velq::platform
