#include "server/body_pace.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using std::chrono::milliseconds;

// The pace along the way and the whole-body deadline ask the same thing:
// whatever the stall window, the pace never asks a client sending at
// min_body_rate from the start (or starting as late as the lag allows) for
// more than it sent, asks the whole body by the deadline at the latest, and
// asks a client at half the rate for more than it sent before its deadline.
TEST(BodyPace, AgreesWithTheWholeBodyDeadlineForEveryWindow) {
  struct Case {
    const char* label;
    milliseconds head_timeout;
    milliseconds stall_window;
    uint64_t rate;
    milliseconds lag;  // what the pace allows
  } cases[] = {
      {"defaults", milliseconds(10'000), milliseconds(30'000), 16 * 1024, milliseconds(10'000)},
      {"a window shorter than the head timeout", milliseconds(10'000), milliseconds(1'000), 16 * 1024,
       milliseconds(1'000)},
      {"a long head timeout", milliseconds(300'000), milliseconds(1'000), 16 * 1024, milliseconds(1'000)},
      {"a slow rate", milliseconds(400), milliseconds(300), 100, milliseconds(300)},
  };
  for (const auto& c : cases) {
    velq::HttpServerSettings settings;
    settings.head_timeout = c.head_timeout;
    settings.body_stall_timeout = c.stall_window;
    settings.min_body_rate = c.rate;
    const velq::BodyPace pace(settings);
    for (uint64_t length : {uint64_t{1}, uint64_t{1000}, uint64_t{2} << 20, uint64_t{64} << 20}) {
      SCOPED_TRACE(std::string(c.label) + ", " + std::to_string(length) + " bytes");
      const milliseconds due = pace.time_for(length);
      EXPECT_EQ(pace.owed(length, due), length);
      EXPECT_EQ(pace.owed(length, c.lag), 0u);
      bool half_rate_behind = false;
      // Each window's end, the first few thousand of them.
      for (milliseconds at{0}; at < due && at < c.stall_window * 5000; at += c.stall_window) {
        const uint64_t at_rate = std::min(length, c.rate * static_cast<uint64_t>(at.count()) / 1000);
        EXPECT_LE(pace.owed(length, at), at_rate) << at.count() << " ms";
        const uint64_t late =
            at > c.lag ? std::min(length, c.rate * static_cast<uint64_t>((at - c.lag).count()) / 1000) : 0;
        EXPECT_LE(pace.owed(length, at), late) << at.count() << " ms";
        half_rate_behind |= pace.owed(length, at) > std::min(length, at_rate / 2);
      }
      if (length > c.rate * static_cast<uint64_t>(c.stall_window.count() + c.lag.count()) / 500) {
        EXPECT_TRUE(half_rate_behind);
      }
    }
  }
}

}  // namespace
