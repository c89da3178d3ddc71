#pragma once
// The HTTP server's sockets: a listening socket made for many clients at
// once, and accepted connections that no child process inherits.

#include <string>

#include "platform/unique_fd.h"

namespace velq::platform {

struct TcpListener {
  UniqueFd fd;     // non-blocking, close-on-exec, listening
  int port = 0;    // the port bound (the one chosen when 0 was asked)
  bool ipv6 = false;
  int error = 0;   // errno of the step that failed; fd invalid then
};

// Binds host (an address literal or a name, resolved to its first address)
// and port (0: any free port) and listens with the system's largest backlog.
// SO_REUSEADDR lets a restart bind while old connections linger in TIME_WAIT;
// SO_REUSEPORT is never set, so no second listener can share the port and
// split our connections.
TcpListener open_tcp_listener(const std::string& host, int port);

// The backlog listen() gets: net.core.somaxconn, or SOMAXCONN when it cannot
// be read.
int system_listen_backlog();

// One pending connection from a non-blocking listener, itself non-blocking
// and close-on-exec from the first instant (accept4), with TCP_NODELAY:
// answers go out in one or two writes and must not wait for the peer's
// delayed acknowledgement. Returns the descriptor, or -errno (-EAGAIN when
// none is pending).
int accept_tcp_connection(int listen_fd);

}  // namespace velq::platform
