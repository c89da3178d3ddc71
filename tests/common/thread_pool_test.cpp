/*
 * Checks AgentThreadPool's behaviour. The worker count bounds how many jobs run at once, and a
 * single worker keeps queue order. A throwing job is reported and its future still carries the
 * exception. The destructor runs every queued job, arguments are copied when a job is queued, and
 * no thread exists until start().
 */
#include "common/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "support/wait.h"

namespace {

using velq::test::wait_until;

// A gate that blocked jobs wait on until the test opens it.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  void wait() {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return open; });
  }
  // The flag is set under the lock before notifying, so a waiter cannot test it, miss the notify
  // and then sleep forever.
  void release() {
    {
      std::lock_guard lock(m);
      open = true;
    }
    cv.notify_all();
  }
};

TEST(AgentThreadPool, EightWorkersRunEightBlockingJobsAndQueueTheNinth) {
  Gate gate;
  std::atomic<int> started{0};
  {
    AgentThreadPool pool(8);
    for (int i = 0; i < 9; ++i) pool.enqueue([&] {
      ++started;
      gate.wait();
    });
    // Exactly eight jobs start, and each then blocks on the gate and keeps its worker busy.
    ASSERT_TRUE(wait_until([&] { return started == 8; }));
    // The ninth must not start while all eight workers are held.
    EXPECT_FALSE(wait_until([&] { return started > 8; }, std::chrono::milliseconds(100)));
    gate.release();
    EXPECT_TRUE(wait_until([&] { return started == 9; }));
  }
}

TEST(AgentThreadPool, OneWorkerRunsJobsInQueueOrder) {
  std::vector<int> order;
  {
    AgentThreadPool pool(1);
    for (int i = 0; i < 50; ++i) pool.enqueue([&order](int n) { order.push_back(n); }, i);
  }  // the destructor drains the queue
  ASSERT_EQ(order.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
}

TEST(AgentThreadPool, ThrowingJobIsReportedAndTheWorkerGoesOn) {
  AgentThreadPool pool(1);
  testing::internal::CaptureStderr();
  // Stderr is captured before the throwing job is queued so its report lands in err, and the
  // single newline expected below means exactly one report line.
  auto failed = pool.enqueue([]() -> int { throw std::runtime_error("disk full"); });
  auto next = pool.enqueue([] { return 42; });
  EXPECT_EQ(next.get(), 42);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_THROW(failed.get(), std::runtime_error);  // the future still carries it
  EXPECT_NE(err.find("disk full"), std::string::npos) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

TEST(AgentThreadPool, DestructionRunsEveryQueuedJob) {
  Gate gate;
  std::atomic<int> done{0};
  {
    AgentThreadPool pool(2);
    for (int i = 0; i < 2; ++i) pool.enqueue([&] { gate.wait(); });
    for (int i = 0; i < 20; ++i) pool.enqueue([&] { ++done; });
    gate.release();
  }
  // Reaching twenty shows the destructor waited for all the queued jobs, not only the two that
  // were running.
  EXPECT_EQ(done, 20);
}

TEST(AgentThreadPool, ArgumentsAreCopiedWhenQueued) {
  AgentThreadPool pool(1);
  std::string text = "before";
  auto result = pool.enqueue([](const std::string& s) { return s; }, text);
  text = "after";
  EXPECT_EQ(result.get(), "before");
}

// Counts this process's threads by listing /proc/self/task, so it only works where that folder
// exists, as on Linux.
size_t thread_count() {
  auto tasks = std::filesystem::directory_iterator("/proc/self/task");
  return static_cast<size_t>(std::distance(begin(tasks), end(tasks)));
}

TEST(AgentThreadPool, NoThreadRunsBeforeStart) {
  size_t before = thread_count();
  {
    AgentThreadPool idle(4);  // the PDF worker mode's pools: never started
    EXPECT_EQ(thread_count(), before);
  }
  AgentThreadPool pool(4);
  pool.start();
  pool.start();  // once only
  // The second start() adds no threads, so the count rises by four and not by eight.
  EXPECT_EQ(thread_count(), before + 4);
  EXPECT_EQ(pool.enqueue([] { return 1; }).get(), 1);
}

}  // namespace
