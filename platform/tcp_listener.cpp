/*
 * Resolves a host and port to its first address and opens a non-blocking listening socket there
 * with the system backlog. It reports the port actually bound, and accepts connections while
 * retrying on interruption or aborted handshakes.
 */
#include "platform/tcp_listener.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "platform/fd_io.h"

namespace velq::platform {

int system_listen_backlog() {
  UniqueFd fd(::open("/proc/sys/net/core/somaxconn", O_RDONLY | O_CLOEXEC));
  if (fd) {
    char buf[32] = {};
    // One byte is held back so the buffer stays NUL-terminated for strtol.
    long n = read_fd(fd.get(), buf, sizeof buf - 1);
    if (n > 0) {
      long value = std::strtol(buf, nullptr, 10);
      // Values outside 1..2^30 are ignored, so an unusable setting never reaches listen.
      if (value > 0 && value <= 1 << 30) return static_cast<int>(value);
    }
  }
  return SOMAXCONN;
}

TcpListener open_tcp_listener(const std::string& host, int port) {
  TcpListener out;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  std::string service = std::to_string(port);
  // An empty host becomes null, which with AI_PASSIVE binds the wildcard address.
  int rc = ::getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &found);
  if (rc != 0 || !found) {
    // EAI_SYSTEM puts the cause in errno; every other resolver failure, and an empty result, is
    // reported as EADDRNOTAVAIL.
    out.error = rc == EAI_SYSTEM && errno ? errno : EADDRNOTAVAIL;
    return out;
  }
  // Frees the address list on every return below.
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owner(found, &::freeaddrinfo);

  UniqueFd fd(::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, found->ai_protocol));
  if (!fd) {
    out.error = errno;
    return out;
  }
  int on = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (::bind(fd.get(), found->ai_addr, found->ai_addrlen) != 0 ||
      ::listen(fd.get(), system_listen_backlog()) != 0) {
    out.error = errno;
    return out;
  }
  sockaddr_storage bound{};
  socklen_t len = sizeof bound;
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&bound), &len) != 0) {
    out.error = errno;
    return out;
  }
  // Read back from getsockname so that a request for port 0 reports the port the kernel chose.
  out.port = bound.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                                         : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  out.ipv6 = bound.ss_family == AF_INET6;
  out.fd = std::move(fd);
  return out;
}

int accept_tcp_connection(int listen_fd) {
  for (;;) {
    int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) {
      int on = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      return fd;
    }
    // A connection reset while queued is that client's problem, not ours.
    if (errno == EINTR || errno == ECONNABORTED) continue;
    // Negated so that callers tell errors from descriptors by sign.
    return -errno;
  }
}

}  // namespace velq::platform
