#pragma once
// Making exactly one new folder: the caller learns whether it made it, so
// that it removes only what it made.

#include <string>
#include <sys/types.h>

namespace velq::platform {

// Creates one folder with exactly this mode; its parent must exist. Returns
// 0, or the errno of the failure (EEXIST when anything is already there).
int make_new_folder(const std::string& path, mode_t mode);

}  // namespace velq::platform
