#pragma once
// The machine's identifier as the system keeps it. Never report it as it is:
// callers derive an app-specific hash from it.

#include <optional>
#include <string>
#include <vector>

namespace velq::platform {

// The first non-empty identifier found in the files, in order (by default
// /etc/machine-id, then /var/lib/dbus/machine-id), without surrounding white
// space; nullopt when none has one.
std::optional<std::string> read_machine_id(const std::vector<std::string>& files = {"/etc/machine-id",
                                                                                  "/var/lib/dbus/machine-id"});

}  // namespace velq::platform
