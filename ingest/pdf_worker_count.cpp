/*
 * Picks a worker count from the thread count, the hour and the setting, capped by the PDF count,
 * and takes the larger of a night and a day count as the process cap.
 */
#include "ingest/pdf_worker_count.h"

#include <algorithm>
#include <cstdint>

namespace velq {

int pdf_worker_count(unsigned hardware_threads, int local_hour, int32_t setting, size_t pdf_count) {
  const long c = hardware_threads == 0 ? 4 : hardware_threads;
  long n;
  if (setting >= 1) {
    n = std::min(setting, kMaxPdfWorkers);
  } else {
    n = c >= 40 ? 8 : c <= 14 ? 2 : c / 5;
    // Example: 20 threads give 20/5 = 4 by day and 8 at night; 10 threads give 2 by day and 10/2 =
    // 5 at night.
    if (local_hour >= 0 && local_hour < 8) n = std::max(n, c >= 16 ? 8L : c / 2);
  }
  return static_cast<int>(std::min<size_t>(static_cast<size_t>(n), pdf_count));
}

int pdf_worker_cap(unsigned hardware_threads, int32_t setting) {
  constexpr int kNight = 0, kDay = 12;
  return std::max(pdf_worker_count(hardware_threads, kNight, setting, SIZE_MAX),
                  pdf_worker_count(hardware_threads, kDay, setting, SIZE_MAX));
}

}  // namespace velq
