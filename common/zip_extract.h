#pragma once
// Unpacking ZIP archives (downloaded runtime packages) into a folder.

#include <optional>
#include <string>
#include <string_view>

// Extracts every entry of the archive, in archive order, below the
// destination folder, keeping the entries' relative folders (created as
// needed) and replacing existing files; each file appears whole under its
// name. Unix permission bits recorded in the archive are restored (without
// set-id bits). Entries with an absolute path, a ".." component or a link
// are refused with a line on standard error, and the other entries are
// still extracted. Returns 0 when every entry was extracted, -1 when the
// archive cannot be opened, -2 when some entry failed.
int unZip(const std::string& destination_folder, const std::string& archive_path);

namespace velq {
// The entry name as a relative path with "/" separators ("\" counts as a
// separator too), without "." and empty components; nullopt when it is
// absolute, names a drive, or has a ".." component. An empty result names
// the destination itself.
std::optional<std::string> safe_entry_path(std::string_view entry_name);
}  // namespace velq
