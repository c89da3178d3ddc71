/*
 * Defines the shared metadata id counter and raises it by retrying a compare-exchange until it is
 * large enough.
 */
#include "textindex/metadata_ids.h"

std::atomic<int32_t> global_docid{0};

namespace velq {

void raise_global_docid(int32_t atLeast) {
  int32_t current = global_docid.load(std::memory_order_relaxed);
  while (current < atLeast &&
         !global_docid.compare_exchange_weak(current, atLeast, std::memory_order_relaxed)) {
  }
}

}  // namespace velq
