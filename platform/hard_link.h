#pragma once
// Hard links between files of one file system.

#include <string>

namespace velq::platform {

struct LinkResult {
  int error = 0;              // errno of a failure; 0 on success
  bool cross_device = false;  // the two paths lie on different file systems (EXDEV)
  bool ok() const { return error == 0; }
};

// Creates link_path as a hard link to existing_path. An existing link_path is
// not replaced (EEXIST).
LinkResult make_hard_link(const std::string& existing_path, const std::string& link_path);

}  // namespace velq::platform
