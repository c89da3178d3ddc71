#include "platform/file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/fd_io.h"
#include "platform/durable_io.h"
#include "platform/unique_fd.h"

namespace velq::platform {
namespace {

bool is_directory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

int create_directories(const std::string& path, mode_t mode) {
  if (path.empty()) return ENOENT;
  // Each prefix ending before a "/", then the whole path.
  std::vector<std::string> prefixes;
  for (size_t pos = path.find('/', 1); pos != std::string::npos; pos = path.find('/', pos + 1))
    prefixes.push_back(path.substr(0, pos));
  prefixes.push_back(path);
  for (const auto& p : prefixes) {
    if (p.empty() || p.back() == '/') continue;
    if (::mkdir(p.c_str(), mode) == 0) {
      // mkdir applies the umask; the mode asked for is the mode wanted.
      ::chmod(p.c_str(), mode);
      continue;
    }
    if (errno != EEXIST) return errno;
    if (!is_directory(p)) return ENOTDIR;
  }
  return 0;
}

int write_file_atomically(const std::string& path, std::string_view bytes, mode_t mode) {
  std::string tmp_template = path + ".tmp-XXXXXX";
  std::vector<char> tmp(tmp_template.begin(), tmp_template.end());
  tmp.push_back('\0');
  UniqueFd fd(::mkostemp(tmp.data(), O_CLOEXEC));
  if (!fd) return errno;
  std::string tmp_path(tmp.data());
  auto fail = [&](int err) {
    fd.reset();
    ::unlink(tmp_path.c_str());
    return err;
  };
  if (!write_all_fd(fd.get(), bytes.data(), bytes.size())) return fail(errno);
  if (::fchmod(fd.get(), mode) != 0) return fail(errno);
  if (::fsync(fd.get()) != 0) return fail(errno);
  if (::close(fd.release()) != 0) return fail(errno);
  if (::rename(tmp_path.c_str(), path.c_str()) != 0) return fail(errno);
  // The rename itself is durable only once the folder is synced: a failure
  // there is a failed write (the new content is in place, but may not
  // survive a crash).
  if (!sync_folder_of(path)) return errno ? errno : EIO;
  return 0;
}

int mode_of(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 07777);
}

bool path_exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool is_regular_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_folder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace velq::platform
