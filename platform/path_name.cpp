/*
 * Splits a path text at its last slash, with no file-system access.
 */
#include "platform/path_name.h"

namespace velq::platform {

std::string_view base_name(std::string_view path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string folder_of(std::string_view path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string_view::npos) return ".";
  // For "/etc" the slash is at 0, so the result is "/" rather than an empty text.
  return slash == 0 ? "/" : std::string(path.substr(0, slash));
}

}  // namespace velq::platform
