/*
 * Implements the measuring helpers. summarise sorts the latency samples in place and reads
 * nearest-rank percentiles and the mean from them. The peak resident set is read from, and reset
 * through, the process's own /proc files. Directory size and page-cache eviction both walk the
 * tree recursively, end the walk when an iteration error is reported, and skip entries that are
 * not regular files.
 */
#include "bench/compare/measure.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <numeric>
#include <string>

namespace velq::bench {
namespace {

// The rank is 1-based: ceil(p·n), clamped to 1..n. For example, n = 20 and p = 0.95 give rank 19,
// which is sorted[18]. With n = 1 every p gives sorted[0]. The vector must not be empty, and
// summarise returns early in that case.
double nearestRank(const std::vector<double>& sorted, double p) {
  auto rank = static_cast<std::size_t>(std::ceil(p * static_cast<double>(sorted.size())));
  return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
}

}  // namespace

LatencySummary summarise(std::vector<double>& millis) {
  LatencySummary s;
  s.count = millis.size();
  if (millis.empty()) return s;
  std::sort(millis.begin(), millis.end());
  s.p50 = nearestRank(millis, 0.50);
  s.p95 = nearestRank(millis, 0.95);
  s.p99 = nearestRank(millis, 0.99);
  s.mean = std::accumulate(millis.begin(), millis.end(), 0.0) / static_cast<double>(millis.size());
  return s;
}

std::uint64_t peakRssKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  // The line reads like "VmHWM:   1234 kB". stoull skips the spaces after the prefix and stops at
  // the unit. If no such line is found, or the file cannot be opened, the result is 0.
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6));
  return 0;
}

bool resetPeakRss() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  // A failed open or write leaves the stream failed, and the flush makes the write happen before
  // the check.
  return static_cast<bool>(clear);
}

std::uint64_t directoryBytes(const std::filesystem::path& dir) {
  std::uint64_t total = 0;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    if (it->is_regular_file(ec)) total += it->file_size(ec);
  return total;
}

void evictFromPageCache(const std::filesystem::path& dir) {
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    int fd = ::open(it->path().c_str(), O_RDONLY | O_CLOEXEC);
    // Files that cannot be opened are skipped, so their pages stay cached.
    if (fd < 0) continue;
    // Dirty pages cannot be dropped: write them back first.
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
  }
}

}  // namespace velq::bench
