/*
 * Builds a process's identity from its /proc files plus the kernel's boot id, and compares a
 * freshly built identity with a stored one before that process is read or signalled.
 * parse_proc_stat supplies the state and start time, and process_identity refuses ended or
 * unreadable processes. still_running is the check that process_arguments, wait_until_ended and
 * stop_process repeat. Polling backs off from 1 ms, doubling up to 20 ms.
 */
#include "platform/process_identity.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>
#include <thread>


namespace velq::platform {
namespace {

std::optional<std::string> read_small_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return text.str();
}

std::optional<std::string> program_of(int pid) {
  std::string buf(4096, '\0');
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  ssize_t n = ::readlink(link.c_str(), buf.data(), buf.size());
  // A target that fills the whole 4096-byte buffer may have been cut off, so it is refused like a
  // failed readlink.
  if (n <= 0 || static_cast<size_t>(n) >= buf.size()) return std::nullopt;
  buf.resize(static_cast<size_t>(n));
  // A program file replaced since the start still runs as that process.
  constexpr std::string_view kDeleted = " (deleted)";
  if (buf.size() > kDeleted.size() && buf.ends_with(kDeleted)) buf.resize(buf.size() - kDeleted.size());
  return buf;
}

const std::string& boot_id() {
  // Read once and kept for the life of the process; an unreadable file leaves it empty, and the
  // trailing newline is trimmed.
  static const std::string id = [] {
    std::string text = read_small_file("/proc/sys/kernel/random/boot_id").value_or("");
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
  }();
  return id;
}

template <class Pred>
bool poll_until(Pred done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
}

// Signals the process (its group when it leads one) if it is still the
// process named.
void signal_if_same(const ProcessIdentity& id, int sig) {
  // still_running is false for a zombie too, so a process that has ended is never signalled.
  if (!still_running(id)) return;
  // A group keeps its id reserved while any member lives, so the group of a
  // leader just seen alive holds no stranger.
  const bool leads_group = ::getpgid(id.pid) == id.pid;
  ::kill(leads_group ? -id.pid : id.pid, sig);
}

}  // namespace

std::optional<StatFields> parse_proc_stat(std::string_view line) {
  const size_t close = line.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view rest = line.substr(close + 1);
  // Fields after the name, from field 3 (the state) on; the start time is
  // field 22.
  StatFields out;
  // Counting starts at 2 so that the first token after the name is field 3; in "42 (a b) S 1 ..."
  // the token S is the state.
  int field = 2;
  size_t at = 0;
  while (at < rest.size()) {
    while (at < rest.size() && rest[at] == ' ') ++at;
    size_t end = rest.find(' ', at);
    if (end == std::string_view::npos) end = rest.size();
    // Reached only after trailing spaces; a line with fewer than 22 fields then returns nullopt
    // below.
    if (end == at) break;
    ++field;
    std::string_view token = rest.substr(at, end - at);
    if (field == 3) {
      if (token.size() != 1) return std::nullopt;
      out.state = token[0];
    } else if (field == 22) {
      while (!token.empty() && (token.back() == '\n')) token.remove_suffix(1);
      auto [ptr, ec] = std::from_chars(token.data(), token.data() + token.size(), out.start_ticks);
      if (ec != std::errc() || ptr != token.data() + token.size()) return std::nullopt;
      return out;
    }
    at = end;
  }
  return std::nullopt;
}

std::optional<ProcessIdentity> process_identity(int pid) {
  if (pid <= 0) return std::nullopt;
  auto stat = read_small_file("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return std::nullopt;
  auto fields = parse_proc_stat(*stat);
  // Zombie and dead states are refused, so an ended but unreaped process has no identity.
  if (!fields || fields->state == 'Z' || fields->state == 'X') return std::nullopt;
  auto program = program_of(pid);
  if (!program) return std::nullopt;
  // The boot id keeps an identity saved before a reboot from matching any later process, even one
  // with the same pid and start ticks.
  return ProcessIdentity{pid, fields->start_ticks, boot_id(), *program};
}

bool still_running(const ProcessIdentity& id) {
  auto now = process_identity(id.pid);
  return now && *now == id;
}

std::optional<std::vector<std::string>> process_arguments(const ProcessIdentity& id) {
  auto text = read_small_file("/proc/" + std::to_string(id.pid) + "/cmdline");
  if (!text || !still_running(id)) return std::nullopt;
  // Each argument ends with a NUL byte.
  std::vector<std::string> argv;
  size_t at = 0;
  // An empty file gives no arguments; "a\0b\0" gives {"a", "b"}, and a last argument without its
  // NUL still counts.
  while (at < text->size()) {
    size_t end = text->find('\0', at);
    if (end == std::string::npos) end = text->size();
    argv.emplace_back(*text, at, end - at);
    at = end + 1;
  }
  return argv;
}

bool wait_until_ended(const ProcessIdentity& id, std::chrono::milliseconds timeout) {
  return poll_until([&] { return !still_running(id); }, timeout);
}

bool stop_process(const ProcessIdentity& id, std::chrono::milliseconds grace) {
  signal_if_same(id, SIGTERM);
  // A process that had already ended before the first signal returns true at once, with nothing
  // sent.
  if (wait_until_ended(id, grace)) return true;
  signal_if_same(id, SIGKILL);
  return wait_until_ended(id, std::chrono::seconds(5));
}

}  // namespace velq::platform
