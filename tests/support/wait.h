#pragma once
// Waiting for a condition by polling with a deadline (never a fixed sleep).

#include <algorithm>
#include <chrono>
#include <thread>

namespace velq::test {

// Polls pred until it is true (returns true) or the timeout passes (false).
template <class Pred>
bool wait_until(Pred pred, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    if (pred()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(25));
  }
}

}  // namespace velq::test
