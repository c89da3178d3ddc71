/*
 * Keeps the process-wide hooks that start-up sets: a library-folder reader, the vault index
 * directory and a background runner. They live in one struct guarded by a mutex. Setters swap a
 * field under the lock, and getters copy the whole struct out so that no hook runs while the lock
 * is held.
 */
#include "rpc/index_hooks.h"

#include <mutex>
#include <utility>

namespace quillmere_rpc {
namespace {

struct Hooks {
  std::function<std::string()> library_folder;
  std::string vault_index_dir;
  BackgroundRunner runner;
};

std::mutex& hooks_mutex() {
  static std::mutex mutex;
  return mutex;
}

Hooks& hooks() {
  static Hooks value;  // guarded by hooks_mutex()
  return value;
}

// A copy, so that no hook runs under the mutex.
Hooks current() {
  std::lock_guard lock(hooks_mutex());
  // Copies the std::function objects, so a concurrent setter cannot change them mid-call.
  return hooks();
}

}  // namespace

void set_library_folder_reader(std::function<std::string()> reader) {
  std::lock_guard lock(hooks_mutex());
  hooks().library_folder = std::move(reader);
}

std::string library_folder() {
  Hooks h = current();
  // An unset reader yields an empty folder string.
  return h.library_folder ? h.library_folder() : std::string();
}

void set_vault_index_dir(std::string dir) {
  std::lock_guard lock(hooks_mutex());
  hooks().vault_index_dir = std::move(dir);
}

std::string vault_index_dir() { return current().vault_index_dir; }

void set_background_runner(BackgroundRunner runner) {
  std::lock_guard lock(hooks_mutex());
  hooks().runner = std::move(runner);
}

void run_in_background(std::function<void()> job) {
  BackgroundRunner runner = current().runner;
  // With no runner set, the job runs synchronously on the caller's thread and only returns when it
  // finishes.
  if (runner)
    runner(std::move(job));
  else
    job();
}

}  // namespace quillmere_rpc
