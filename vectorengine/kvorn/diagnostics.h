#pragma once
// The engine's own log, <log folder>/kvorn.log: one line per refusal or
// failure, so that the service's output stays its own. Writing it never
// fails a call: a line that cannot be written is dropped.

#include <mutex>
#include <string>
#include <string_view>

#include "platform/append_file.h"

namespace kvorn {

class Diagnostics {
 public:
  explicit Diagnostics(std::string log_dir) : log_dir_(std::move(log_dir)) {}

  // Appends "<UTC time> <text>" as one line. Safe from any thread.
  void line(std::string_view text) noexcept;

 private:
  const std::string log_dir_;
  std::mutex mutex_;  // guards file_
  velq::platform::AppendFile file_;  // opened at the first line
};

}  // namespace kvorn
