#pragma once

namespace velq::platform {

// Moves standard output to a new private descriptor (close-on-exec) and points
// descriptor 1 at standard error, so that a stray print from any library can
// never land in a protocol stream. Returns the private descriptor, or -1.
int move_stdout_to_private_fd();

}  // namespace velq::platform
