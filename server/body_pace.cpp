#include "server/body_pace.h"

#include <algorithm>

namespace velq {
namespace {

// Bytes at rate in ms milliseconds, both clamped so the product stays far
// inside 64 bits.
uint64_t bytes_in(uint64_t rate, uint64_t ms) {
  return std::min<uint64_t>(rate, 1ull << 31) * std::min<uint64_t>(ms, 1ull << 32) / 1000;
}

}  // namespace

BodyPace::BodyPace(const HttpServerSettings& s)
    : head_timeout_(std::max(s.head_timeout, std::chrono::milliseconds(0))),
      lag_(std::clamp(s.body_stall_timeout, std::chrono::milliseconds(0), head_timeout_)),
      rate_(std::max<uint64_t>(s.min_body_rate, 1)) {}

std::chrono::milliseconds BodyPace::time_for(uint64_t bytes) const {
  // Rounded up: a client sending at exactly the rate must be in time.
  uint64_t ms = bytes / rate_ * 1000 + (bytes % rate_ * 1000 + rate_ - 1) / rate_;
  return head_timeout_ + std::chrono::milliseconds(std::min<uint64_t>(ms, 1ull << 40));
}

uint64_t BodyPace::owed(uint64_t length, std::chrono::milliseconds elapsed) const {
  if (elapsed <= lag_) return 0;
  return std::min(length, bytes_in(rate_, static_cast<uint64_t>((elapsed - lag_).count())));
}

}  // namespace velq
