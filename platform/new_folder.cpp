#include "platform/new_folder.h"

#include <sys/stat.h>

#include <cerrno>

namespace velq::platform {

int make_new_folder(const std::string& path, mode_t mode) {
  if (::mkdir(path.c_str(), mode) != 0) return errno;
  // mkdir applies the umask; the mode asked for is the mode wanted.
  ::chmod(path.c_str(), mode);
  return 0;
}

}  // namespace velq::platform
