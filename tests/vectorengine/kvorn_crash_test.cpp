// kill -9 during additions: a child process (tests/vectorengine_crash) adds
// documents to a table in a loop and is killed with SIGKILL after a random
// time, many times over the same folder. Two kills in three wait for the child
// to announce one of its rare megabyte-long documents and strikes as soon as
// the rows file has grown by a random part of it, so that many kills land
// inside an append and leave a torn record (the loader's own log counts the
// tails it cut). After
// every kill the table must load; it must hold ids 0..N-1 exactly once each,
// N above every id whose AddDocV2 returned 0 (none of those may be lost); and
// sampled rows must come back with their own vector and text.
//
// VELQ_CRASH_KILLS and VELQ_CRASH_SECONDS raise the number of kills and the
// time allowed.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <limits>
#include <random>
#include <sstream>

#include "kvorn_test_util.h"
#include "support/reporting_child.h"
#include "support/temp_dir.h"

extern char** environ;

namespace {

using namespace velq::test::kv;
using velq::test::TempDir;
using Clock = std::chrono::steady_clock;

struct ChildRun {
  int64_t start = -1;        // first id of the run; -1 when it never got there
  int64_t last_added = -1;   // highest id reported added
  int targeted = 0;          // 1 when the kill waited for a long document
};

int env_number(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && std::atoi(value) > 0 ? std::atoi(value) : fallback;
}

// Starts the child on root, lets it run for life, then kills it with
// SIGKILL: at once, or (into_append not negative) once the file has grown
// by more than into_append bytes of its next long document.
ChildRun run_and_kill(const std::string& root, std::chrono::milliseconds life, int64_t into_append) {
  velq::test::ReportingChild child(VELQ_KVORN_CRASH_CHILD, {root});
  EXPECT_TRUE(child.started()) << "cannot start " << VELQ_KVORN_CRASH_CHILD;
  child.read_until(Clock::now() + life);
  ChildRun run;
  if (child.started() && into_append >= 0) {
    // Wait for the child to announce a long document.
    const size_t seen = child.reports().size();
    child.read_until(Clock::now() + std::chrono::seconds(2),
                     [&] { return child.reports().find('W', seen) != std::string::npos; });
    // Then kill it as soon as the rows file has started to grow by that
    // document, before the write of it has ended.
    const std::filesystem::path rows = data_dir(root, "t") + "/table.rows";
    std::error_code ec;
    const uintmax_t before = std::filesystem::file_size(rows, ec);
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(1);
    while (Clock::now() < deadline) {
      const uintmax_t now = std::filesystem::file_size(rows, ec);
      if (!ec && now > before + static_cast<uintmax_t>(into_append)) break;
    }
    ++run.targeted;
  }
  if (child.started()) EXPECT_TRUE(child.kill_and_collect()) << "the child ended by itself";
  const std::string& reports = child.reports();

  std::istringstream lines(reports);
  char kind = 0;
  int64_t value = 0;
  while (lines >> kind >> value) {
    if (kind == 'S') run.start = value;
    if (kind == 'A') run.last_added = std::max(run.last_added, value);
  }
  return run;
}

// Loads the table as the service would after the kill; returns its rows.
int64_t check_after_kill(void* table, int64_t must_hold) {
  EXPECT_EQ(lib().load(table), 0);
  const Answer all = search(table,
                            request(std::vector<float>(kCrashDimension, 0.0f), 1 << 20,
                                    std::numeric_limits<double>::lowest(), std::numeric_limits<double>::max(), "L2"));
  EXPECT_EQ(all.rc, 0);
  std::vector<int64_t> ids;
  for (const Hit& h : all.hits) ids.push_back(std::stoll(h.get("_id")));
  std::sort(ids.begin(), ids.end());
  const int64_t rows = static_cast<int64_t>(ids.size());
  EXPECT_EQ(all.total, rows);
  for (int64_t i = 0; i < rows; ++i)
    if (ids[static_cast<size_t>(i)] != i) {
      ADD_FAILURE() << "ids are not 0.." << rows - 1 << " once each: position " << i << " holds "
                    << ids[static_cast<size_t>(i)];
      break;
    }
  EXPECT_GE(rows, must_hold) << "an addition that returned 0 was lost";
  // Sampled rows, the long-text ones among them, come back whole.
  for (int64_t id : {int64_t{0}, rows / 2 / 64 * 64 + 63, rows - 1}) {
    if (id < 0 || id >= rows) continue;
    const Answer one = search(table, request(crash_vector(id), 1, 0.0, 0.0, "L2"), "_id:page_content");
    EXPECT_EQ(one.rc, 0);
    EXPECT_EQ(one.total, 1) << "id " << id;
    if (one.hits.size() == 1) {
      EXPECT_EQ(one.hits[0].get("_id"), std::to_string(id));
      EXPECT_EQ(one.hits[0].get("page_content"), crash_text(id)) << "id " << id;
    }
  }
  return rows;
}

TEST(KvornCrash, KillNineNeverLosesAnAdditionNorDamagesTheTable) {
  TempDir scratch;
  const unsigned seed = static_cast<unsigned>(Clock::now().time_since_epoch().count());
  std::mt19937 random(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::uniform_int_distribution<int> life(20, 150);
  std::uniform_int_distribution<int> delay(0, 1 << 20);  // bytes into the long write
  const int wanted = env_number("VELQ_CRASH_KILLS", 30);
  const Clock::time_point end = Clock::now() + std::chrono::seconds(env_number("VELQ_CRASH_SECONDS", 45));

  // Each cut tail is one line of the engine's log.
  const std::filesystem::path log_file = log_dir(scratch.str(), "t") + "/kvorn.log";
  const auto torn_tails = [&] {
    const std::string log = std::filesystem::exists(log_file) ? velq::test::read_file(log_file) : "";
    int torn = 0;
    for (size_t at = log.find("cut a torn tail"); at != std::string::npos; at = log.find("cut a torn tail", at + 1))
      ++torn;
    return torn;
  };

  // The run goes on until it has made the kills it wants and at least one
  // landed inside an append, within the time cap: how many kills a machine
  // gets through in the cap depends on its speed, and says nothing about the
  // table, so reaching the cap first is reported rather than failed.
  void* table = nullptr;
  int64_t must_hold = 0;
  int64_t rows = 0;
  int kills = 0;
  int torn = 0;
  for (; (kills < wanted || torn == 0) && Clock::now() < end; ++kills) {
    const int64_t into_append = kills % 3 == 0 ? -1 : delay(random);
    const ChildRun run = run_and_kill(scratch.str(), std::chrono::milliseconds(life(random)), into_append);
    if (run.start >= 0) EXPECT_GE(run.start, must_hold) << "the child found fewer rows than were added";
    must_hold = std::max(must_hold, run.last_added + 1);
    // Killed before its first schema was written: nothing to load yet.
    if (!std::filesystem::exists(data_dir(scratch.str(), "t") + "/table.schema")) {
      EXPECT_EQ(must_hold, 0);
      continue;
    }
    if (table == nullptr) {
      table = lib().init(log_dir(scratch.str(), "t").c_str(), data_dir(scratch.str(), "t").c_str());
      ASSERT_NE(table, nullptr);
    }
    rows = check_after_kill(table, must_hold);
    torn = torn_tails();
    if (::testing::Test::HasFailure()) break;
  }
  std::cout << "[crash] " << kills << " kills, " << torn << " torn records cut, " << rows << " rows at the end\n";
  if ((kills < wanted || torn == 0) && !::testing::Test::HasFailure())
    std::cout << "[crash] the time cap came first (wanted " << wanted << " kills and a torn record)\n";
  EXPECT_GT(must_hold, 0) << "no run added a row";
  // Two kills in three are aimed into an append by the file's size, not by
  // time: all the wanted kills without a torn record is a fault.
  if (kills >= wanted) {
    EXPECT_GE(torn, 1) << "no kill landed inside an append";
  }
}

}  // namespace
