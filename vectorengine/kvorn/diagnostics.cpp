/*
 * Writes timestamped lines to the engine's log file, which is opened lazily under a mutex on the
 * first line.
 */
#include "vectorengine/kvorn/diagnostics.h"

#include <chrono>
#include <ctime>

#include "platform/append_file.h"
#include "platform/fd_io.h"
#include "vectorengine/kvorn/table_format.h"

namespace kvorn {

void Diagnostics::line(std::string_view text) noexcept {
  try {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char stamp[32];
    // strftime returns 0 when the stamp does not fit, in which case the line goes out with no
    // time.
    const size_t n = std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ ", &utc);
    std::string out(stamp, n);
    out.append(text);
    out.push_back('\n');
    std::lock_guard<std::mutex> lock(mutex_);
    // A failed open leaves the file closed, so this line is dropped and the next call tries again.
    if (!file_.is_open() && file_.open(log_dir_ + "/" + kDiagnosticsFileName, 0600) != 0) return;
    // One write per line: lines of concurrent calls never interleave.
    (void)file_.append(out.data(), out.size());
  } catch (...) {
  }
}

}  // namespace kvorn
