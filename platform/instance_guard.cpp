#include "platform/instance_guard.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <sstream>

namespace velq::platform {

InstanceGuard InstanceGuard::acquire(std::string_view name) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Abstract names start with a NUL byte and are not NUL-terminated.
  if (name.empty() || name.size() + 1 > sizeof(addr.sun_path)) return {Status::Failed, ENAMETOOLONG, UniqueFd()};
  std::memcpy(addr.sun_path + 1, name.data(), name.size());
  auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());

  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return {Status::Failed, errno, UniqueFd()};
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), len) != 0) {
    int err = errno;
    return {err == EADDRINUSE ? Status::AlreadyHeld : Status::Failed, err, UniqueFd()};
  }
  return {Status::Acquired, 0, std::move(fd)};
}

bool instance_guard_held(std::string_view name) {
  std::ifstream in("/proc/net/unix");
  std::string line;
  // Abstract names are listed with "@" in place of their leading NUL.
  std::string wanted(1, '@');
  wanted.append(name);
  std::getline(in, line);  // column titles
  while (std::getline(in, line)) {
    // Num RefCount Protocol Flags Type St Inode [Path]
    std::istringstream fields(line);
    std::string field, path;
    for (int i = 0; i < 7 && fields >> field; ++i) {
    }
    fields >> std::ws;
    std::getline(fields, path);
    if (path == wanted) return true;
  }
  return false;
}

}  // namespace velq::platform
