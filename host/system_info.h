#pragma once
// The machine identifier as reported to clients, and wide environment reads.

#include <optional>
#include <string>

// An identifier of this machine for this application: HMAC-SHA256 keyed by
// the system's machine id over a fixed application text, in lower-case hex,
// so the raw machine id never leaves the process. "unknown-windows" when the
// machine id cannot be read.
std::string getUniqueID();

// The variable's value, or empty when it is unset or empty.
std::wstring GetEnvW(const std::wstring& name);

namespace velq {
// The application-specific device id for a machine id.
std::string device_id_for(const std::string& machine_id);
// getUniqueID's rule for a machine id that may be missing.
std::string device_id_or_fallback(const std::optional<std::string>& machine_id);
}  // namespace velq
