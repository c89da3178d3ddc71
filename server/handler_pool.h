#pragma once
// The threads route handlers run on, apart from the HTTP server's I/O
// threads: a handler may take long (an index build, a model start) and must
// not hold up the bytes of other connections. Jobs start in queue order.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace velq {

class HandlerPool {
 public:
  explicit HandlerPool(size_t threads);
  // Drops the jobs not started yet and joins the threads.
  ~HandlerPool();
  HandlerPool(const HandlerPool&) = delete;
  HandlerPool& operator=(const HandlerPool&) = delete;

  // Starts the threads once; later calls do nothing. Throws std::system_error
  // when a thread cannot be started.
  void start();
  // job must not throw (route handlers run inside guard_handler).
  void post(std::function<void()> job);

 private:
  void work();

  const size_t size_;
  std::vector<std::thread> threads_;
  std::mutex mutex_;  // guards jobs_, idle_, stopping_
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace velq
