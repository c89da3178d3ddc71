// kill -9 during ingestion: a child process (tests/textindex_crash) adds
// pages while its flusher, merge thread and write_index calls write, and is
// killed with SIGKILL at random moments, many times over the same folder.
// After every kill the folder must load; page ids must be unique and
// ascending; every page a search finds must be readable with its own text
// and file; and no page the child reported durable may be missing.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "index_test_util.h"
#include "support/temp_dir.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using velq::test::TempDir;

// What one run of the child reported before it was killed.
struct ChildRun {
  int32_t start = -1;    // first page id of the run; -1 when it never got there
  int32_t durable = -1;  // highest durable page limit reported
};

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
  storage.emplace_back("VELQUARIN_REALTIME_SEARCH_MS=20");
  std::vector<char*> envp;
  for (std::string& entry : storage) envp.push_back(entry.data());
  envp.push_back(nullptr);
  return envp;
}

// Starts the child on dir, lets it run for `life`, kills it with SIGKILL and
// collects what it reported (lines written before the kill stay readable in
// the pipe).
ChildRun runAndKill(const std::string& dir, std::chrono::milliseconds life) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe2";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
  posix_spawn_file_actions_addclosefrom_np(&actions, 4);
  std::vector<std::string> storage;
  std::vector<char*> envp = childEnvironment(storage);
  std::string program = VELQ_INDEX_CRASH_CHILD;
  std::string folder = dir;
  char* argv[] = {program.data(), folder.data(), nullptr};
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  EXPECT_EQ(spawned, 0) << "cannot start " << program;

  std::string reports;
  char buffer[4096];
  const Clock::time_point killAt = Clock::now() + life;
  for (Clock::time_point now; spawned == 0 && (now = Clock::now()) < killAt;) {
    pollfd wait{fds[0], POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(killAt - now);
    if (::poll(&wait, 1, static_cast<int>(left.count()) + 1) <= 0) continue;
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n <= 0) break;  // the child ended by itself: the checks will say why
    reports.append(buffer, static_cast<size_t>(n));
  }
  if (spawned == 0) {
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child ended by itself";
  }
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) reports.append(buffer, static_cast<size_t>(n));
  ::close(fds[0]);

  ChildRun run;
  parseReports(reports, run);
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
  index.sealAllForTest();  // the open folder's pages join the view
  const InvertedIndex::IndexView view = index.getView();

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

  Ranges mustExist;
  const Clock::time_point end = Clock::now() + std::chrono::seconds(45);
  int kills = 0;
  size_t pages = 0;
  for (; kills < 40 && Clock::now() < end; ++kills) {
    const ChildRun run = runAndKill(dir, std::chrono::milliseconds(life(random)));
    if (run.start >= 0 && run.durable > run.start) mustExist.emplace_back(run.start, run.durable);
    pages = checkAfterKill(dir, mustExist);
    if (::testing::Test::HasFailure()) break;
  }
  EXPECT_GE(kills, 30);
  EXPECT_FALSE(mustExist.empty());
  EXPECT_GT(pages, 1000u);
}

}  // namespace
