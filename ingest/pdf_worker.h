#pragma once

// Serves PDF parse requests read from standard input until it ends, writing
// each reply to reply_fd (the private descriptor that standard output was
// moved to). With lower_priority the worker first lowers its own priority
// to kWorkerNiceValue. Returns the process exit code.
int pdf_worker_main_loop(int reply_fd, bool lower_priority);

namespace velq {

// Whether a worker lowers its priority for this VELQUARIN_INDEX_NICE value
// (null when unset): yes when unset, when its leading decimal integer is 1
// or more, cannot be read or is out of range; no for 0 or less.
bool worker_lowers_priority(const char* index_nice);

// The nice value of a lowered worker. Never raises a priority that is
// already lower.
constexpr int kWorkerNiceValue = 10;

}  // namespace velq
