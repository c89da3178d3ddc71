#pragma once
// Folders with chosen permissions and whole-file writes that survive kill -9.

#include <string>
#include <string_view>
#include <sys/types.h>

namespace velq::platform {

// Creates the folder and any missing parents with the given mode (0700 for
// the data root and its folders). Existing folders keep their mode. Returns
// 0, or the errno of the failure.
int create_directories(const std::string& path, mode_t mode);

// Writes bytes to a temporary file in the same folder, syncs it, sets its
// mode and renames it over path, so that path holds either the old or the
// whole new content whatever happens. Returns 0, or the errno of the failure
// (the temporary file is then removed).
int write_file_atomically(const std::string& path, std::string_view bytes, mode_t mode);

// The mode bits (permissions) of an existing path, or -1.
int mode_of(const std::string& path);

// What stands at path, following links; false for anything that cannot be
// examined.
bool path_exists(const std::string& path);
bool is_regular_file(const std::string& path);
bool is_folder(const std::string& path);

}  // namespace velq::platform
