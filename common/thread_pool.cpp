#include "common/thread_pool.h"

#include <iostream>

namespace velq::detail {

void report_job_failure(std::exception_ptr error) noexcept {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    std::cerr << "[pool] background job failed: " << e.what() << std::endl;
  } catch (...) {
    std::cerr << "[pool] background job failed: unknown exception" << std::endl;
  }
}

}  // namespace velq::detail

AgentThreadPool::AgentThreadPool(size_t threads) : size_(threads) {}

AgentThreadPool::~AgentThreadPool() {
  {
    std::lock_guard lock(queue_mutex);
    stop = true;
  }
  condition.notify_all();
  for (auto& worker : workers)
    if (worker.joinable()) worker.join();
}

void AgentThreadPool::start() {
  std::lock_guard lock(queue_mutex);
  start_locked();
}

void AgentThreadPool::start_locked() {
  if (started || stop) return;
  started = true;
  workers.reserve(size_);
  // Workers block on queue_mutex, held here, until start-up is complete.
  for (size_t i = 0; i < size_; ++i) workers.emplace_back([this] { workerThread(); });
}

void AgentThreadPool::push(std::function<void()> job) {
  {
    std::lock_guard lock(queue_mutex);
    start_locked();
    tasks.push_back(std::move(job));
  }
  condition.notify_one();
}

void AgentThreadPool::workerThread() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(queue_mutex);
      condition.wait(lock, [this] { return stop || !tasks.empty(); });
      if (stop && tasks.empty()) return;
      job = std::move(tasks.front());
      tasks.pop_front();
    }
    // The packaged task keeps the job's own exception; this guards the
    // worker against anything else (a failed allocation on the way).
    try {
      job();
    } catch (...) {
      velq::detail::report_job_failure(std::current_exception());
    }
  }
}
