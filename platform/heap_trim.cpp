#include "platform/heap_trim.h"

#include <malloc.h>

namespace velq::platform {

bool release_free_heap() {
  // 0: keep no padding at the top of the main arena; glibc also returns
  // whole free pages inside every arena, not only at its end.
  return ::malloc_trim(0) != 0;
}

}  // namespace velq::platform
