#pragma once
// Whether something listens on a TCP port of this machine.

#include <set>
#include <string_view>

namespace velq::platform {

// True when /proc/net/tcp or /proc/net/tcp6 shows a socket in the LISTEN
// state on exactly this local port (any local address).
bool is_port_listening(int port);

// The local ports of the LISTEN sockets in one /proc/net/tcp{,6} text.
std::set<int> listening_ports(std::string_view proc_net_tcp_text);

}  // namespace velq::platform
