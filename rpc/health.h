#pragma once
// "health": is the core up, and which version of it.

#include <chrono>
#include <nlohmann/json.hpp>

namespace quillmere_rpc {

// The version of this JSON-RPC core, as the plug-in checks it.
inline constexpr const char* kCoreVersion = "4.2.0";

// Set by its first call, which start-up makes when it registers the
// endpoint, so the uptime counts from start-up.
std::chrono::steady_clock::time_point boot_time();

// {"status": "ok", "uptimeSec": whole seconds since boot_time(), "version"}.
// Reads no params and never fails.
nlohmann::json rpc_health(const nlohmann::json& params);

}  // namespace quillmere_rpc
