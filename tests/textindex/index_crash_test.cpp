// kill -9 during ingestion: a child process (tests/textindex_crash) adds
// pages while its flusher (sealing every few milliseconds), merge thread and
// frequent write_index calls write, and is killed with SIGKILL after a random
// time, as soon as one of its threads is inside write, fsync, rename or
// ftruncate, many times over the same folder. After every kill the folder
// must load; what was restored is sealed and written; page ids must be
// unique and ascending; every page a search finds must be readable with its
// own text and file; no page the child reported durable may be missing; and
// the folder must pass a strict check of the format's invariants.
//
// VELQ_CRASH_KILLS and VELQ_CRASH_SECONDS raise the number of kills and the
// time allowed (scripts/crash-loop.sh runs 200).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "index_folder_check.h"
#include "index_test_util.h"
#include "support/reporting_child.h"
#include "support/temp_dir.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using velq::test::TempDir;

// What one run of the child reported before it was killed.
struct ChildRun {
  int32_t start = -1;    // first page id of the run; -1 when it never got there
  int32_t durable = -1;  // highest durable page limit reported
  bool inWrite = false;  // killed while a thread was inside a writing call
};

// True when a thread of pid is inside a call that changes files: write,
// pwrite64, writev, ftruncate, fsync, fdatasync, rename, renameat or
// renameat2 (x86-64 numbers), as /proc/<pid>/task/<tid>/syscall shows it.
// Writes to descriptors 0 to 3 (the report pipe, stderr) do not count.
bool threadInsideWrite(pid_t pid) {
#if defined(__x86_64__)
  constexpr long kWrites[] = {1, 18, 20};
  constexpr long kOthers[] = {74, 75, 77, 82, 264, 316};
  std::error_code ec;
  for (const auto& task :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream in(task.path() / "syscall");
    long number = -1;
    std::string firstArg;
    if (!(in >> number >> firstArg)) continue;  // "running" or gone
    if (std::find(std::begin(kOthers), std::end(kOthers), number) != std::end(kOthers)) return true;
    if (std::find(std::begin(kWrites), std::end(kWrites), number) != std::end(kWrites) &&
        std::strtol(firstArg.c_str(), nullptr, 16) > 3)
      return true;
  }
#endif
  return false;
}

int envNumber(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && std::atoi(value) > 0 ? std::atoi(value) : fallback;
}

void parseReports(const std::string& text, ChildRun& run) {
  std::istringstream lines(text);
  char kind = 0;
  int32_t value = 0;
  while (lines >> kind >> value) {
    if (kind == 'S') run.start = value;
    if (kind == 'D') run.durable = std::max(run.durable, value);
  }
}

std::vector<char*> childEnvironment(std::vector<std::string>& storage) {
  for (char** entry = environ; *entry != nullptr; ++entry)
    if (std::string(*entry).rfind("VELQUARIN_REALTIME_SEARCH_MS=", 0) != 0) storage.emplace_back(*entry);
  storage.emplace_back("VELQUARIN_REALTIME_SEARCH_MS=3");
  std::vector<char*> envp;
  for (std::string& entry : storage) envp.push_back(entry.data());
  envp.push_back(nullptr);
  return envp;
}

// Starts the child on dir, lets it run for `life`, then kills it with
// SIGKILL as soon as a thread is inside a writing call (or after one more
// second) and collects what it reported (lines written before the kill stay
// readable in the pipe).
ChildRun runAndKill(const std::string& dir, std::chrono::milliseconds life) {
  std::vector<std::string> storage;
  std::vector<char*> envp = childEnvironment(storage);
  velq::test::ReportingChild child(VELQ_INDEX_CRASH_CHILD, {dir}, envp.data());
  EXPECT_TRUE(child.started()) << "cannot start " << VELQ_INDEX_CRASH_CHILD;
  child.read_until(Clock::now() + life);
  bool inWrite = false;
  if (child.started()) {
    const Clock::time_point giveUp = Clock::now() + std::chrono::seconds(1);
    while (!(inWrite = threadInsideWrite(child.pid())) && Clock::now() < giveUp) {
    }
    EXPECT_TRUE(child.kill_and_collect()) << "the child ended by itself";
  }
  const std::string& reports = child.reports();

  ChildRun run;
  parseReports(reports, run);
  run.inWrite = inWrite;
  return run;
}

// Page ranges [from, to) the children reported durable.
using Ranges = std::vector<std::pair<int32_t, int32_t>>;

// Loads dir as the service would after the kill and checks it. Returns the
// number of pages found.
size_t checkAfterKill(const std::string& dir, const Ranges& mustExist) {
  InvertedIndex index(32768, 32768, 0, 200000);
  index.pauseMergeThreadForTest(true);
  const bool loaded = index.load_index(dir);
  if (mustExist.empty() && !loaded) return 0;  // killed before its first metadata
  EXPECT_TRUE(loaded);
  index.sealAllForTest(true);  // the open folder's pages join the view and a segment
  const InvertedIndex::IndexView view = index.getView();
  for (const std::string& problem : velq::test::indexFolderViolations(dir))
    ADD_FAILURE() << "after the reload and seal: " << problem;

  for (size_t i = 1; i < view.ranges.size(); ++i)
    EXPECT_GT(view.ranges[i].first, view.ranges[i - 1].second) << "segments overlap";
  const std::vector<int32_t> ids = velq::test::viewPageIds(view);
  EXPECT_TRUE(std::adjacent_find(ids.begin(), ids.end(), std::greater_equal<>()) == ids.end())
      << "page ids not unique and ascending";

  for (const auto& [from, to] : mustExist)
    for (int32_t id = from; id < to; ++id)
      if (!std::binary_search(ids.begin(), ids.end(), id)) {
        ADD_FAILURE() << "durable page " << id << " lost";
        return ids.size();
      }

  const std::vector<int32_t> found = velq::test::search(index, view, "common");
  if (found != ids) {
    std::vector<int32_t> missing;
    std::set_difference(ids.begin(), ids.end(), found.begin(), found.end(), std::back_inserter(missing));
    ADD_FAILURE() << missing.size() << " pages not found by the word they all hold, the first "
                  << (missing.empty() ? -1 : missing.front()) << "; " << found.size() << " found of "
                  << ids.size();
  }
  for (int32_t id : found) {
    const auto meta = index.getDocumentMeta(id);
    if (velq::test::storedText(index, id) != velq::test::pageText(id) || !meta ||
        meta->fileHash != velq::test::fileKey(id - id % 3)) {
      ADD_FAILURE() << "page " << id << " found but not readable as written";
      break;
    }
  }
  if (!ids.empty()) {
    const int32_t probe = ids[ids.size() / 2];
    EXPECT_EQ(velq::test::search(index, view, "pg" + std::to_string(probe)), std::vector<int32_t>{probe});
  }
  return ids.size();
}

TEST(IndexCrash, KillNineNeverLosesDurablePagesNorCorruptsTheIndex) {
  TempDir scratch;
  const std::string dir = scratch.str() + "/standard-text-index";
  const unsigned seed = static_cast<unsigned>(Clock::now().time_since_epoch().count());
  std::mt19937 random(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::uniform_int_distribution<int> life(10, 600);

  // What a run must have exercised before it can be judged: how many kills,
  // how many of them inside a writing call and how many pages the folder
  // holds. How fast a machine gets there varies (a loaded machine writes a
  // third as many pages per kill as a quiet one), so the run keeps going until
  // it is there, within the time cap; reaching the cap first is reported, not
  // failed, since it says nothing about the index.
  const int wanted = envNumber("VELQ_CRASH_KILLS", 40);
  const size_t pagesWanted = 1000;
  Ranges mustExist;
  const Clock::time_point end = Clock::now() + std::chrono::seconds(envNumber("VELQ_CRASH_SECONDS", 45));
  int kills = 0;
  int killsInWrite = 0;
  size_t pages = 0;
  const auto exercised = [&] { return kills >= wanted && killsInWrite * 2 >= wanted && pages > pagesWanted; };
  for (; !exercised() && Clock::now() < end; ++kills) {
    const ChildRun run = runAndKill(dir, std::chrono::milliseconds(life(random)));
    if (run.start >= 0 && run.durable > run.start) mustExist.emplace_back(run.start, run.durable);
    killsInWrite += run.inWrite ? 1 : 0;
    pages = checkAfterKill(dir, mustExist);
    if (::testing::Test::HasFailure()) break;
  }
  std::cout << "[crash] " << kills << " kills, " << killsInWrite << " inside a writing call, " << pages
            << " pages at the end\n";
  if (!exercised() && !::testing::Test::HasFailure())
    std::cout << "[crash] the time cap came first (wanted " << wanted << " kills, " << wanted / 2
              << " inside a write, more than " << pagesWanted << " pages)\n";
  // Whatever the machine's speed, a run that checked nothing proves nothing.
  EXPECT_FALSE(mustExist.empty()) << "no run reported a durable page";
  EXPECT_GE(killsInWrite, 1) << "no kill landed inside a writing call";
}

}  // namespace
