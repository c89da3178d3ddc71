#pragma once
// Machine-wide single-instance guard: an abstract Unix socket bound to a fixed
// name. Only one process can hold a name at a time, whichever user started
// it, and the kernel frees the name when the holder ends, even by kill -9.

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/unique_fd.h"

namespace velq::platform {

// The longest name: an abstract socket address holds 107 bytes after its
// leading NUL.
inline constexpr size_t kMaxInstanceGuardName = 107;

class InstanceGuard {
 public:
  enum class Status { Acquired, AlreadyHeld, Failed };

  // Tries to take the name. The socket is close-on-exec, so children never
  // hold the guard on our behalf.
  static InstanceGuard acquire(std::string_view name);

  Status status() const { return status_; }
  int error() const { return error_; }  // errno of a failure

 private:
  InstanceGuard(Status status, int error, UniqueFd fd) : status_(status), error_(error), fd_(std::move(fd)) {}

  Status status_;
  int error_;
  UniqueFd fd_;  // held for the life of the guard
};

// True when some process holds the name now (read from /proc/net/unix, so the
// question never takes the name itself).
bool instance_guard_held(std::string_view name);

}  // namespace velq::platform
