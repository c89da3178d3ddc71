#pragma once

#include <chrono>
#include <optional>

// Serves PDF parse and first-page requests read from standard input until it ends, writing
// each reply to reply_fd (the private descriptor that standard output was
// moved to). With lower_priority the worker first lowers its own priority
// to kWorkerNiceValue. A request_limit above zero bounds each request: a
// worker still parsing one after that long ends itself, whether or not
// anyone is left to stop it. Returns the process exit code.
int pdf_worker_main_loop(int reply_fd, bool lower_priority,
                         std::chrono::seconds request_limit = std::chrono::seconds(0));

namespace velq {

// Whether a worker lowers its priority for this VELQUARIN_INDEX_NICE value
// (null when unset): yes when unset, when its leading decimal integer is 1
// or more, cannot be read or is out of range; no for 0 or less.
bool worker_lowers_priority(const char* index_nice);

// The parent passes its pid in this variable: a worker whose parent is
// someone else by the time it starts (its starter already died) ends at once.
inline constexpr const char* kPdfWorkerParentVariable = "VELQUARIN_PDF_WORKER_PARENT";
// The pid in that variable: nullopt when unset or not a whole positive
// decimal number.
std::optional<int> worker_parent_pid(const char* value);

// A worker bounds its own work per request this much later than its parent
// gives up on it, so that the parent's own verdict comes first.
inline constexpr std::chrono::seconds kWorkerOwnLimitMargin{10};

// The nice value of a lowered worker. Never raises a priority that is
// already lower.
constexpr int kWorkerNiceValue = 10;

}  // namespace velq
