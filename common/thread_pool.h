#pragma once
// AgentThreadPool: a fixed number of worker threads taking jobs from one FIFO
// queue. Jobs start in queue order, at most as many at once as there are
// workers; with one worker they also end in that order.
//
// The workers start on start() or on the first enqueue, not in the
// constructor: the pools are process-wide objects that also exist in the PDF
// worker mode, where no thread may run, so the service's main starts them
// explicitly once it knows it is the service.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace velq::detail {
// Writes one line about a job's exception to standard error.
void report_job_failure(std::exception_ptr error) noexcept;
}  // namespace velq::detail

class AgentThreadPool {
 public:
  explicit AgentThreadPool(size_t threads);
  // Stops taking new work, runs every job still queued, joins the workers.
  ~AgentThreadPool();
  AgentThreadPool(const AgentThreadPool&) = delete;
  AgentThreadPool& operator=(const AgentThreadPool&) = delete;

  // Starts the workers once; later calls do nothing. Throws std::system_error
  // when a thread cannot be started.
  void start();

  // Queues f with copies of args and returns the future of its result, which
  // callers may drop. Pointers among the args keep pointing at the caller's
  // objects, which must outlive the job. A job's exception goes to its
  // future and to one line on standard error; the worker goes on.
  template <class F, class... Args>
  auto enqueue(F&& f, Args&&... args) -> std::future<std::invoke_result_t<std::decay_t<F>&, std::decay_t<Args>&...>>;

  size_t size() const { return size_; }

 private:
  void workerThread();
  void push(std::function<void()> job);
  void start_locked();

  const size_t size_;
  std::vector<std::thread> workers;
  std::deque<std::function<void()>> tasks;  // guarded by queue_mutex
  std::mutex queue_mutex;
  std::condition_variable condition;
  bool stop = false;     // guarded by queue_mutex
  bool started = false;  // guarded by queue_mutex
};

template <class F, class... Args>
auto AgentThreadPool::enqueue(F&& f, Args&&... args)
    -> std::future<std::invoke_result_t<std::decay_t<F>&, std::decay_t<Args>&...>> {
  using R = std::invoke_result_t<std::decay_t<F>&, std::decay_t<Args>&...>;
  auto task = std::make_shared<std::packaged_task<R()>>(
      [fn = std::forward<F>(f), ... copies = std::forward<Args>(args)]() mutable -> R {
        try {
          return std::invoke(fn, copies...);
        } catch (...) {
          velq::detail::report_job_failure(std::current_exception());
          throw;
        }
      });
  std::future<R> result = task->get_future();
  push([task] { (*task)(); });
  return result;
}
