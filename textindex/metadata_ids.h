#pragma once
// global_docid: the process-wide counter from which ingestion hands out
// metadata ids, one per source file. A metadata id names one file within an
// index across runs, so every index load raises the counter past the ids the
// loaded index holds: a new file never takes an id already in use.

#include <atomic>
#include <cstdint>

extern std::atomic<int32_t> global_docid;

namespace velq {

// Raises global_docid to at least atLeast; never lowers it. Lock-free, safe
// from any thread.
void raise_global_docid(int32_t atLeast);

}  // namespace velq
