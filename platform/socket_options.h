#pragma once
// Options of the HTTP server's listening socket.

namespace velq::platform {

// SO_REUSEADDR (a restart binds at once although old connections linger in
// TIME_WAIT) and close-on-exec. Never SO_REUSEPORT: that would let a second
// listener share the port and split our connections.
void prepare_listening_socket(int fd);

}  // namespace velq::platform
