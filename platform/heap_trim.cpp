#include "platform/heap_trim.h"

#include <malloc.h>

#include <mutex>

namespace velq::platform {

namespace {

std::mutex g_scopeLock;  // guards g_scopes and the threshold changes
int g_scopes = 0;

}  // namespace

bool release_free_heap() {
  // 0: keep no padding at the top of the main arena; glibc also returns
  // whole free pages inside every arena, not only at its end.
  return ::malloc_trim(0) != 0;
}

HeapReturnScope::HeapReturnScope() {
  std::lock_guard lock(g_scopeLock);
  if (g_scopes++ > 0) return;
  release_free_heap();
  ::mallopt(M_MMAP_THRESHOLD, kLoadBytes);
  ::mallopt(M_TRIM_THRESHOLD, kLoadBytes);
}

HeapReturnScope::~HeapReturnScope() {
  std::lock_guard lock(g_scopeLock);
  if (--g_scopes > 0) return;
  release_free_heap();
  ::mallopt(M_MMAP_THRESHOLD, kSettledMapBytes);
  ::mallopt(M_TRIM_THRESHOLD, 2 * kSettledMapBytes);
}

}  // namespace velq::platform
