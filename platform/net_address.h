#pragma once
// Recognising IP address literals.

#include <string_view>

namespace velq::platform {

// True for a dotted IPv4 address ("192.168.1.5") or an IPv6 address without
// brackets ("::1").
bool is_ip_literal(std::string_view text);

// True for an IPv4 address in 127.0.0.0/8 or the IPv6 address ::1 (also as
// ::ffff:127.x.y.z).
bool is_loopback_literal(std::string_view text);

}  // namespace velq::platform
