/*
 * Keeps one JSON record per role in a folder, naming a child exactly by pid, start ticks, boot id
 * and program. record_child identifies the live pid and writes its record atomically with mode
 * 0600. forget_child removes a record only while it still names the given pid. recorded_child
 * returns the identity only while platform::still_running confirms it, and deletes the record
 * otherwise. All three take one process-wide mutex around their file access.
 */
#include "common/child_record.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/file_system.h"

namespace velq {
namespace {

using nlohmann::json;

// Record and removal of one role never interleave (a server that ended
// removes its record while its successor writes one).
std::mutex& records_mutex() {
  // A function-local static, made on first use and shared by every folder and role.
  static std::mutex m;
  return m;
}

// A role becomes a plain file name in the folder, whatever it holds.
std::string record_path(const std::string& folder, const std::string& role) {
  std::string name;
  for (char c : role) {
    // Any other byte becomes '_', so distinct roles can share a file: "a/b" and "a b" both map to
    // "a_b".
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '_' || c == '.';
    name.push_back(plain ? c : '_');
  }
  // An empty name or a leading dot gets a '_' prefix: "" becomes "_", and "../x" becomes "_.._x",
  // never a hidden or parent entry.
  if (name.empty() || name.front() == '.') name.insert(name.begin(), '_');
  return folder + "/" + name;
}

std::optional<platform::ProcessIdentity> read_record(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  // Parsing with exceptions off turns malformed text into a discarded value, which fails the
  // object check and yields nullopt.
  json j = json::parse(text.str(), nullptr, false);
  if (!j.is_object()) return std::nullopt;
  auto pid = j.find("pid");
  auto start = j.find("start_ticks");
  auto boot = j.find("boot_id");
  auto program = j.find("program");
  // start_ticks must be an unsigned integer; a negative or fractional value rejects the whole
  // record.
  if (pid == j.end() || !pid->is_number_integer() || start == j.end() || !start->is_number_unsigned() ||
      boot == j.end() || !boot->is_string() || program == j.end() || !program->is_string())
    return std::nullopt;
  const int64_t p = pid->get<int64_t>();
  // The pid range is checked before narrowing to int, so 0, negatives and values above INT32_MAX
  // are rejected.
  if (p <= 0 || p > INT32_MAX) return std::nullopt;
  return platform::ProcessIdentity{static_cast<int>(p), start->get<uint64_t>(), boot->get<std::string>(),
                                   program->get<std::string>()};
}

}  // namespace

bool record_child(const std::string& folder, const std::string& role, int pid, std::string& error) {
  auto id = platform::process_identity(pid);
  if (!id) {
    error = "the process cannot be identified (it has ended)";
    return false;
  }
  if (int e = platform::create_directories(folder, 0700); e != 0) {
    error = std::string("cannot make the record folder: ") + std::strerror(e);
    return false;
  }
  const json record = {{"pid", id->pid}, {"start_ticks", id->start_ticks}, {"boot_id", id->boot_id},
                       {"program", id->program}};
  // Only the write is serialized; identifying the process and creating the folder happen before
  // the lock.
  std::lock_guard lock(records_mutex());
  if (int e = platform::write_file_atomically(record_path(folder, role),
                                              record.dump(-1, ' ', false, json::error_handler_t::replace), 0600);
      e != 0) {
    error = std::string("cannot write the record: ") + std::strerror(e);
    return false;
  }
  return true;
}

void forget_child(const std::string& folder, const std::string& role, int pid) {
  const std::string path = record_path(folder, role);
  std::lock_guard lock(records_mutex());
  auto id = read_record(path);
  std::error_code ec;
  // Only the pid is compared, so a record that a successor rewrote for another pid is kept;
  // removal errors are ignored.
  if (id && id->pid == pid) std::filesystem::remove(path, ec);
}

std::optional<platform::ProcessIdentity> recorded_child(const std::string& folder, const std::string& role) {
  const std::string path = record_path(folder, role);
  std::lock_guard lock(records_mutex());
  auto id = read_record(path);
  if (!id) return std::nullopt;
  if (platform::still_running(*id)) return id;
  std::error_code ec;
  // The named process is gone, so its record is dropped here and a later call also finds nothing.
  std::filesystem::remove(path, ec);
  return std::nullopt;
}

}  // namespace velq
