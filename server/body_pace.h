#pragma once
// How fast a request body must come, as one pace: min_body_rate. The body's
// whole deadline is head_timeout plus its length at that rate, and along the
// way it may lag that rate, counted from when it may first be read, by no
// more than the lag the deadline allows at its end (head_timeout), nor by
// more than one stall window. It is checked at the end of each stall window,
// so a body that falls behind is cut within a window of it: a client that
// sends steadily at min_body_rate or faster is never cut, and one that sends
// slower can no longer hold its share of the body budget for the hour its
// deadline would have given it.

#include <chrono>
#include <cstdint>

#include "server/http_server.h"

namespace velq {

class BodyPace {
 public:
  explicit BodyPace(const HttpServerSettings& settings);

  // The time a body (or an answer) of bytes may take whole: head_timeout
  // plus bytes at min_body_rate.
  std::chrono::milliseconds time_for(uint64_t bytes) const;
  // The least of a body of length bytes that must have come elapsed after
  // it could first be read.
  uint64_t owed(uint64_t length, std::chrono::milliseconds elapsed) const;

 private:
  std::chrono::milliseconds head_timeout_;
  std::chrono::milliseconds lag_;  // the smaller of head_timeout and one stall window
  uint64_t rate_;                  // bytes per second, at least 1
};

}  // namespace velq
