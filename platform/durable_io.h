#pragma once
// File-system calls the index needs for durable writes and safe deletes.
// All report failure by their result and set errno; none throws.

#include <cstdint>
#include <string>

namespace velq::platform {

// fsync of a file or a folder (opened read-only). False on failure.
bool sync_path(const std::string& path);

// fsync of the folder that holds path, which makes a rename or a new name
// in it durable. False on failure (the folder cannot be opened or synced):
// the change is then not known to survive a crash, and the caller reports it.
bool sync_folder_of(const std::string& path);

// Truncates an existing file to size. False on failure.
bool truncate_path(const std::string& path, uint64_t size);

// Deletes root/relative with everything in it. relative is a "/"-separated
// path of plain components (no "." or ".."; empty for root itself). No
// symbolic link is ever followed: a link inside the tree is removed, not its
// target, and a link among the components of relative makes the call fail
// without deleting anything. True when the target is gone afterwards (a
// missing target counts as gone).
bool remove_tree_below(const std::string& root, const std::string& relative);

}  // namespace velq::platform
