#pragma once
// Narrowing an existing folder to its owner, for the data root that an older
// version or the user left open to the group or to everyone.

#include <string>
#include <sys/types.h>

namespace velq::platform {

struct PrivateFolderResult {
  enum class Outcome {
    AlreadyPrivate,  // no group or other bits were set
    Narrowed,        // the mode was old_mode; it is 0700 now
    NotOwned,        // another user owns it: left as it is
    Failed,          // error holds the errno
  };
  Outcome outcome = Outcome::Failed;
  mode_t old_mode = 0;
  int error = 0;
};

// Sets the folder at path (a symlink to a folder is followed) to mode 0700
// when it belongs to the effective user and grants anything to the group or
// to others. The mode is read and changed through one descriptor, so a
// folder swapped in between is never the one changed.
PrivateFolderResult make_folder_private(const std::string& path);

}  // namespace velq::platform
