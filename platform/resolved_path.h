#pragma once
// Where a path really leads once every symbolic link, "." and ".." in it is
// followed, and whether that lies inside a folder. A tree the service reads
// (the notes vault) may hold links that someone else put there; what they
// lead to is compared with the tree's own resolved folder before it is read.

#include <optional>
#include <string>
#include <string_view>

namespace velq::platform {

// The absolute path that path resolves to (realpath), or nullopt when it
// cannot be resolved (missing, a dangling link, no permission).
std::optional<std::string> resolved_path(const std::string& path);

// The absolute path of what the open descriptor fd refers to, as the kernel
// names it now, or nullopt. Checking the descriptor checks what is read: a
// link swapped after the open changes nothing.
std::optional<std::string> resolved_path_of(int fd);

// True when resolved is resolvedFolder itself or lies below it. Both must be
// resolved paths; the comparison is of whole components ("/vault" does not
// contain "/vault2/a").
bool path_within(std::string_view resolvedFolder, std::string_view resolved);

// True when path is itself a symbolic link (its folders are not examined)
// that resolves to a place outside resolvedFolder. A link that cannot be
// resolved leads nowhere and is not reported.
bool link_leaves_folder(const std::string& path, std::string_view resolvedFolder);

}  // namespace velq::platform
