#pragma once
// How many PDF worker processes one batch gets.

#include <cstddef>
#include <cstdint>

namespace velq {

// The most workers a batch gets, whatever VELQUARIN_INDEX_WORKERS says. Each
// worker is a process that may hold up to its memory bound and keeps one
// indexing thread of ours busy; twice the rule's own largest count is
// already more than a desktop's cores keep busy, and a fixed number (rather
// than the machine's thread count) means the same on every machine.
inline constexpr int32_t kMaxPdfWorkers = 16;

// hardware_threads as the system reports it (0 counts as 4); local_hour 0-23;
// setting is VELQUARIN_INDEX_WORKERS (0: unset, let the rule choose).
//
// The rule: the setting when it is at least 1 (at most kMaxPdfWorkers); otherwise a fifth of the
// hardware threads, at least 2 and at most 8 (2 up to 14 threads, 8 from 40),
// raised before 08:00 to half the threads (8 from 16 threads), when the
// machine is likely idle. Never more workers than PDFs: a worker without a
// PDF would only be started to be stopped, so a batch without PDFs starts
// none.
int pdf_worker_count(unsigned hardware_threads, int local_hour, int32_t setting, size_t pdf_count);

// The most workers the rule can give at any hour: the size of the one cap on
// live workers that every batch and first-page read of the process shares.
int pdf_worker_cap(unsigned hardware_threads, int32_t setting);

}  // namespace velq
