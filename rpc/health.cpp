/*
 * Reports liveness: seconds on the steady clock since boot_time's first call, plus the core
 * version.
 */
#include "rpc/health.h"

#include <cstdint>

namespace quillmere_rpc {

std::chrono::steady_clock::time_point boot_time() {
  // A function-local static is set once, even under concurrent first calls, so later calls return
  // the same instant.
  static const auto started = std::chrono::steady_clock::now();
  return started;
}

nlohmann::json rpc_health(const nlohmann::json&) {
  const auto started = boot_time();
  // duration_cast truncates, so the first second reads as 0.
  const int64_t uptime =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count();
  return {{"status", "ok"}, {"uptimeSec", uptime}, {"version", kCoreVersion}};
}

}  // namespace quillmere_rpc
