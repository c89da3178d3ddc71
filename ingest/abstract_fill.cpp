#include "ingest/abstract_fill.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace velq {
namespace {

struct FillWork {
  std::string dataFolder;
  std::vector<ShortAbstract> shortAbstracts;
  std::shared_ptr<MyDocsData> batch;
};

void run_work(FillWork& work) {
  fill_short_abstracts(work.shortAbstracts);
  push_docs_batch(std::move(work.batch));
}

class FillLane {
 public:
  FillLane() = default;
  // Ends after the work in hand; pending work is dropped with the process.
  ~FillLane() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  FillLane(const FillLane&) = delete;
  FillLane& operator=(const FillLane&) = delete;

  void submit(FillWork work) {
    std::unique_lock lock(mutex_);
    auto pending = std::find_if(pending_.begin(), pending_.end(),
                                [&](const FillWork& w) { return w.dataFolder == work.dataFolder; });
    const bool behindRunning = running_ && runningFolder_ == work.dataFolder;
    if (work.shortAbstracts.empty() && pending == pending_.end() && !behindRunning) {
      lock.unlock();
      run_work(work);
      return;
    }
    if (!thread_.joinable()) {
      try {
        thread_ = std::thread([this] { serve(); });
      } catch (const std::system_error&) {
        lock.unlock();
        run_work(work);
        return;
      }
    }
    if (pending != pending_.end()) {
      for (ShortAbstract& item : work.shortAbstracts) pending->shortAbstracts.push_back(std::move(item));
      if (work.batch) pending->batch = std::move(work.batch);
    } else {
      pending_.push_back(std::move(work));
    }
    wake_.notify_one();
  }

 private:
  void serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return stop_ || !pending_.empty(); });
      if (stop_) return;
      FillWork work = std::move(pending_.front());
      pending_.pop_front();
      running_ = true;
      runningFolder_ = work.dataFolder;
      lock.unlock();
      run_work(work);
      lock.lock();
      running_ = false;
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<FillWork> pending_;  // guarded by mutex_
  bool running_ = false;          // guarded by mutex_
  std::string runningFolder_;     // guarded by mutex_
  bool stop_ = false;             // guarded by mutex_
  std::thread thread_;            // started under mutex_ on first need
};

FillLane& fill_lane() {
  // Made on first use, after the metadata map and the queue it writes to, so
  // it is gone (its thread joined) before they are.
  static FillLane lane;
  return lane;
}

}  // namespace

void fill_abstracts_then_queue(const std::string& dataFolder, std::vector<ShortAbstract> shortAbstracts,
                               std::shared_ptr<MyDocsData> batch) {
  fill_lane().submit({dataFolder, std::move(shortAbstracts), std::move(batch)});
}

}  // namespace velq
