#pragma once
// A helper child process that must not outlive the process that started it:
// the kernel kills it when its parent ends, and it bounds each piece of its
// own work with a deadline of its own, so that it ends even when nobody is
// left to end it.

#include <chrono>
#include <optional>

namespace velq::platform {

// Asks the kernel to send this process SIGKILL when its parent ends, then
// checks that the parent is still expected_parent (when given): the parent
// may have ended before the request was made, and the child was then already
// handed to another parent. False when the request failed or the parent is
// no longer the expected one; the caller then ends at once.
//
// The kernel ties the signal to the parent's thread that started the child:
// that thread must outlive the child (a worker's owner finishes it before
// its thread ends).
bool die_with_parent(std::optional<int> expected_parent);

// Ends this process by SIGALRM once limit has passed, unless disarmed (or
// armed again) before. A limit of zero disarms.
void arm_own_deadline(std::chrono::seconds limit);

// The pid of this process, for a child to check against (die_with_parent).
int own_pid();

}  // namespace velq::platform
