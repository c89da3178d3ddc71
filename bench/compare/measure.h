#pragma once
// Measuring helpers: latency percentiles, peak resident memory of the
// running process, index size on disk, and evicting an index from the page
// cache so that an open is cold.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace velq::bench {

class Stopwatch {
 public:
  Stopwatch() : start_(std::chrono::steady_clock::now()) {}
  double seconds() const { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count(); }
  double millis() const { return seconds() * 1000.0; }

 private:
  std::chrono::steady_clock::time_point start_;
};

struct LatencySummary {
  std::size_t count = 0;
  double p50 = 0, p95 = 0, p99 = 0, mean = 0;  // milliseconds
};

// Nearest-rank percentiles of the samples (milliseconds); sorts them.
LatencySummary summarise(std::vector<double>& millis);

// The process's peak resident set (VmHWM) in KiB, 0 when unknown.
std::uint64_t peakRssKiB();
// Resets the peak to the current resident set, so that the next reading is
// the peak of the phase that follows. False when the kernel refuses.
bool resetPeakRss();

// Bytes of all regular files under `dir`.
std::uint64_t directoryBytes(const std::filesystem::path& dir);

// Writes back and drops the cached pages of every file under `dir`, so that
// the next open reads from the disk. Needs no privilege; pages that another
// process has mapped may stay.
void evictFromPageCache(const std::filesystem::path& dir);

}  // namespace velq::bench
