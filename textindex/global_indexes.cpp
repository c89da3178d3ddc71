#include "textindex/global_indexes.h"

#include "textindex/inverted_index.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace {

// One process-wide index, made on first use. A test program that runs its
// tests more than once swaps in an empty one between passes; the replaced
// one is kept (not destroyed) until exit, as a thread of the pass before
// may still hold a reference to it.
class GlobalIndex {
 public:
  GlobalIndex() { current_.store(add(), std::memory_order_release); }
  InvertedIndex& get() const { return *current_.load(std::memory_order_acquire); }
  void replace() { current_.store(add(), std::memory_order_release); }

 private:
  InvertedIndex* add() {
    std::lock_guard lock(mutex_);
    return made_.emplace_back(std::make_unique<InvertedIndex>()).get();
  }
  std::mutex mutex_;
  std::vector<std::unique_ptr<InvertedIndex>> made_;  // guarded by mutex_
  std::atomic<InvertedIndex*> current_{nullptr};
};

GlobalIndex& library_index() {
  static GlobalIndex index;
  return index;
}

GlobalIndex& private_library_index() {
  static GlobalIndex index;
  return index;
}

}  // namespace

InvertedIndex& mydocs_text_index() { return library_index().get(); }

InvertedIndex& mydocs_private_text_index() { return private_library_index().get(); }

InvertedIndex& library_text_index(bool isPrivate) {
  return isPrivate ? mydocs_private_text_index() : mydocs_text_index();
}

bool load_index(const std::string& sharedDir, const std::string& privateDir) {
  struct SetWhenDone {
    ~SetWhenDone() { velq::indexes_loaded().set(); }
  } loaded;
  mydocs_private_text_index().load_index(privateDir);
  const bool sharedLoaded = mydocs_text_index().load_index(sharedDir);
  // Pages a killed run left in its open segment folder load into the
  // writable segment, where searches and counts do not see them: installed
  // visible now. They stay where they are on disk until the next flush.
  mydocs_private_text_index().sealPendingPages();
  mydocs_text_index().sealPendingPages();
  return sharedLoaded;
}

int get_total_docs() {
  return mydocs_text_index().getUniqueFileCount() + mydocs_private_text_index().getUniqueFileCount();
}

namespace velq {

void start_global_indexes(const std::string& dataRoot) {
  mydocs_text_index().setVectorTableToClear(dataRoot + "/vectors/default/VelquarinGeneral");
  mydocs_private_text_index();
}

void replace_global_indexes_for_test() {
  library_index().replace();
  private_library_index().replace();
}

ReadyLatch& indexes_loaded() {
  static ReadyLatch latch;
  return latch;
}

}  // namespace velq
