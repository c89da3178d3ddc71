/*
 * Resolves paths and open descriptors to absolute names and tests whether one resolved name lies
 * within a folder, comparing whole components. link_leaves_folder combines an lstat check,
 * realpath and path_within.
 */
#include "platform/resolved_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <memory>

namespace velq::platform {

std::optional<std::string> resolved_path(const std::string& path) {
  // An embedded NUL would make c_str() end the path early, so such a string is refused rather than
  // resolving a shorter path.
  if (path.empty() || path.find('\0') != std::string::npos) return std::nullopt;
  // realpath given a null buffer allocates the result with malloc, hence free as the deleter.
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return std::nullopt;
  return std::string(resolved.get());
}

std::optional<std::string> resolved_path_of(int fd) {
  if (fd < 0) return std::nullopt;
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  std::string target(PATH_MAX, '\0');
  const ssize_t got = ::readlink(link.c_str(), target.data(), target.size());
  // A name that fills the buffer may have been cut: not trusted.
  if (got <= 0 || static_cast<size_t>(got) >= target.size()) return std::nullopt;
  target.resize(static_cast<size_t>(got));
  // Anything but an absolute path ("pipe:[...]", "anon_inode:...") names no
  // place in a folder.
  if (target.front() != '/') return std::nullopt;
  return target;
}

bool path_within(std::string_view resolvedFolder, std::string_view resolved) {
  if (resolvedFolder.empty() || resolvedFolder.front() != '/') return false;
  // A root folder holds every absolute path.
  if (resolvedFolder == "/") return resolved.starts_with('/');
  if (!resolved.starts_with(resolvedFolder)) return false;
  // Example: folder "/vault" and "/vault2/a" share the prefix, but the next byte is '2', not '/',
  // so false; "/vault/a" passes.
  return resolved.size() == resolvedFolder.size() || resolved[resolvedFolder.size()] == '/';
}

bool link_leaves_folder(const std::string& path, std::string_view resolvedFolder) {
  struct stat st {};
  // lstat does not follow the link, so a regular file or a missing path is false here.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return false;
  const std::optional<std::string> target = resolved_path(path);
  return target && !path_within(resolvedFolder, *target);
}

}  // namespace velq::platform
