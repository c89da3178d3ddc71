/*
 * Checks the owner and mode of an open folder descriptor, then narrows the mode; each failing
 * system call leaves the outcome Failed with its errno.
 */
#include "platform/private_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/unique_fd.h"

namespace velq::platform {

PrivateFolderResult make_folder_private(const std::string& path) {
  using Outcome = PrivateFolderResult::Outcome;
  PrivateFolderResult r;
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) {
    r.error = errno;
    return r;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    r.error = errno;
    return r;
  }
  // Kept for every outcome past fstat, NotOwned and AlreadyPrivate included; 07777 drops the
  // file-type bits.
  r.old_mode = st.st_mode & 07777;
  if (st.st_uid != ::geteuid()) {
    r.outcome = Outcome::NotOwned;
    return r;
  }
  if ((st.st_mode & 077) == 0) {
    r.outcome = Outcome::AlreadyPrivate;
    return r;
  }
  if (::fchmod(fd.get(), 0700) != 0) {
    r.error = errno;
    return r;
  }
  r.outcome = Outcome::Narrowed;
  return r;
}

}  // namespace velq::platform
