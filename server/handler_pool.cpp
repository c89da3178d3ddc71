#include "server/handler_pool.h"

#include <algorithm>

namespace velq {

HandlerPool::HandlerPool(size_t threads) : size_(std::max<size_t>(threads, 1)) {}

HandlerPool::~HandlerPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    jobs_.clear();
  }
  wake_.notify_all();
  for (auto& t : threads_) t.join();
}

void HandlerPool::start() {
  std::lock_guard lock(mutex_);
  if (!threads_.empty()) return;
  for (size_t i = 0; i < size_; ++i) threads_.emplace_back([this] { work(); });
}

void HandlerPool::post(std::function<void()> job) {
  bool someone_waits;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    jobs_.push_back(std::move(job));
    someone_waits = idle_ > 0;
  }
  // A busy pool picks the job up on its own: no wake-up call needed.
  if (someone_waits) wake_.notify_one();
}

void HandlerPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
    --idle_;
    if (stopping_) return;
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job();
    job = nullptr;  // captured connections go here, not under the lock
    lock.lock();
  }
}

}  // namespace velq
