// kill -9 while a group store file is rewritten: a child (this test program,
// re-run with a filter) rewrites one group's file without end, alternating two
// contents, and is killed with SIGKILL, at a random moment or inside a
// writing call (open, write, fsync, rename), many times over. After every
// kill the file must hold one of the two contents whole: never an empty or
// partial file, and never a temporary file that a listing takes for a group.
//
// VELQ_CRASH_KILLS raises the number of kills.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "library/group_store.h"
#include "support/temp_dir.h"

extern char** environ;

namespace {

using nlohmann::json;
namespace qr = quillmere_rpc;
using Clock = std::chrono::steady_clock;

constexpr const char* kChildRootVar = "VELQ_GROUP_STORE_CHILD_ROOT";
constexpr const char* kSource = "zotero-group:kill";

json make_items(int count, const std::string& tag) {
  json items = json::array();
  for (int i = 0; i < count; ++i)
    items.push_back({{"key", tag + std::to_string(i)}, {"title", "Item " + std::to_string(i) + " of " + tag}});
  return items;
}

// Sizes differ, so a cut file can never parse as the other content.
const json& old_items() {
  static const json items = make_items(1500, "old");
  return items;
}
const json& new_items() {
  static const json items = make_items(2500, "new");
  return items;
}

// True when the process's thread is inside write (to a descriptor above 2),
// openat, ftruncate, fsync, fdatasync, rename, renameat or renameat2 (x86-64
// numbers).
bool inside_write(pid_t pid) {
#if defined(__x86_64__)
  std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
  long number = -1;
  std::string firstArg;
  if (!(in >> number >> firstArg)) return false;
  for (long n : {74L, 75L, 77L, 82L, 257L, 264L, 316L})
    if (number == n) return true;
  return number == 1 && std::strtol(firstArg.c_str(), nullptr, 16) > 2;
#else
  (void)pid;
  return false;
#endif
}

pid_t spawn_child(const std::string& root) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  env.push_back(std::string(kChildRootVar) + "=" + root);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string self = "/proc/self/exe";
  std::string filter = "--gtest_filter=GroupStoreKill.ChildRewritesWithoutEnd";
  char* argv[] = {self.data(), filter.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// Run only as the child of the test below.
TEST(GroupStoreKill, ChildRewritesWithoutEnd) {
  const char* root = std::getenv(kChildRootVar);
  if (root == nullptr) GTEST_SKIP() << "the child of GroupStoreKill.KilledWriterLeavesOldOrNewFile";
  qr::set_group_store_root(root);
  for (bool flip = false;; flip = !flip) qr::save_group_items(kSource, flip ? new_items() : old_items());
}

TEST(GroupStoreKill, KilledWriterLeavesOldOrNewFile) {
  velq::test::TempDir root;
  qr::set_group_store_root(root.str());
  qr::save_group_items(kSource, old_items());
  const int kills = std::getenv("VELQ_CRASH_KILLS") ? std::atoi(std::getenv("VELQ_CRASH_KILLS")) : 40;
  std::mt19937 random(12345);
  int killedInWrite = 0;
  for (int run = 0; run < kills; ++run) {
    const pid_t pid = spawn_child(root.str());
    ASSERT_GT(pid, 0);
    // Even runs are killed at a random time, odd ones at the first writing
    // call after a random pause (polled with a deadline).
    const auto start = Clock::now();
    const auto pauseUntil = start + std::chrono::microseconds(std::uniform_int_distribution<int>(0, 30000)(random));
    bool inWrite = false;
    while (Clock::now() < start + std::chrono::seconds(20)) {
      if (Clock::now() >= pauseUntil) {
        inWrite = inside_write(pid);
        if (inWrite || run % 2 == 0) break;
      }
      std::this_thread::yield();
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself: " << status;
    killedInWrite += inWrite ? 1 : 0;

    const json items = qr::group_items(kSource);
    ASSERT_TRUE(items == old_items() || items == new_items())
        << "run " << run << ": " << items.size() << " items after the kill";
    ASSERT_EQ(qr::group_store_sources(), std::vector<std::string>{kSource});
  }
  qr::set_group_store_root("");
#if defined(__x86_64__)
  EXPECT_GE(killedInWrite, kills / 4);
#endif
  std::cout << killedInWrite << " of " << kills << " kills landed inside a write, fsync or rename\n";
}

}  // namespace
