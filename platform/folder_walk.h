#pragma once
// Files and folders below a folder reached one component at a time with
// openat and O_NOFOLLOW (O_DIRECTORY for folders): a symbolic link already in
// the tree, whoever put it there, refuses the path instead of leading a write
// outside the tree.

#include <string>
#include <sys/types.h>
#include <vector>

#include "platform/unique_fd.h"

namespace velq::platform {

struct FdResult {
  UniqueFd fd;
  int error = 0;  // errno-style; ELOOP or ENOTDIR for a link in the way
  bool ok() const { return error == 0; }
};

// Opens the folder at path itself (a link there is followed: the folder is
// the caller's choice).
FdResult open_folder(const std::string& path);

// Opens the folder below base named by parts (plain names: no "/", "." or
// ".."), creating missing components with mode (the umask applies) when
// create is set. Every component must be a real folder.
FdResult open_folder_below(int base, const std::vector<std::string>& parts, bool create, mode_t mode);

// Creates a new file name in the folder dir for writing (O_EXCL, never
// through a link), with mode before the umask.
FdResult create_file_in(int dir, const std::string& name, mode_t mode);

// Renames from over to within the folder dir; an entry at to, a link
// included, is replaced, never followed. Returns 0 or errno.
int rename_in(int dir, const std::string& from, const std::string& to);

// Removes a non-folder entry (a link itself, not its target). Returns 0,
// or errno (ENOENT when nothing was there).
int remove_file_in(int dir, const std::string& name);

// Sets the permission bits of an open file or folder. Returns 0 or errno.
int set_mode(int fd, mode_t mode);

// What an entry of a folder is, for a walk that never leaves the tree: a
// link to a regular file counts as a file, a link to anything else as other.
enum class EntryKind { kFolder, kFile, kOther };

struct FolderEntry {
  std::string name;
  EntryKind kind = EntryKind::kOther;
  bool link = false;  // a symbolic link; kind says what it leads to
};

struct FolderListing {
  std::vector<FolderEntry> entries;  // ascending byte order of the names
  int error = 0;                     // errno-style; entries is then empty
  bool ok() const { return error == 0; }
};

// The entries of the open folder dir ("." and ".." left out), sorted by name
// so that a walk visits them in the same order on every file system. An
// entry that cannot be examined (removed meanwhile, say) is kOther.
FolderListing list_folder_entries(int dir);

}  // namespace velq::platform
