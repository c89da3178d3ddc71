/*
 * Makes a hard link with link(2) and reports its errno, with EXDEV flagged separately as a
 * cross-device failure.
 */
#include "platform/hard_link.h"

#include <unistd.h>

#include <cerrno>

namespace velq::platform {

LinkResult make_hard_link(const std::string& existing_path, const std::string& link_path) {
  if (::link(existing_path.c_str(), link_path.c_str()) == 0) return {};
  int err = errno;
  return {err, err == EXDEV};
}

}  // namespace velq::platform
