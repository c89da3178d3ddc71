#pragma once
// How much memory another process of ours holds, for a parent that bounds a
// child's memory by watching it (see PdfWorkerClient for why not by a
// resource limit).

#include <cstdint>
#include <optional>

namespace velq::platform {

// The memory the process holds for itself: its anonymous resident pages
// plus those of them swapped out (RssAnon + VmSwap of /proc/<pid>/status).
// Pages of mapped files (the program, its libraries) are left out: they are
// shared with every process that maps them, and reading them again costs no
// memory. nullopt when the process is gone (or already a zombie) or the
// figures cannot be read.
std::optional<uint64_t> process_private_memory_bytes(int pid);

}  // namespace velq::platform
