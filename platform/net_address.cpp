/*
 * Classifies IP literals by letting inet_pton try them as IPv4, then as IPv6.
 */
#include "platform/net_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>
#include <string>

namespace velq::platform {
namespace {

bool parse_v4(std::string_view text, in_addr& out) {
  return ::inet_pton(AF_INET, std::string(text).c_str(), &out) == 1;
}

bool parse_v6(std::string_view text, in6_addr& out) {
  return ::inet_pton(AF_INET6, std::string(text).c_str(), &out) == 1;
}

}  // namespace

bool is_ip_literal(std::string_view text) {
  in_addr v4{};
  in6_addr v6{};
  return parse_v4(text, v4) || parse_v6(text, v6);
}

bool is_loopback_literal(std::string_view text) {
  in_addr v4{};
  // s_addr is in network order; after ntohl the top byte is the first octet, so any 127.x.y.z
  // matches.
  if (parse_v4(text, v4)) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (!parse_v6(text, v6)) return false;
  if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
  // Bytes 12 to 15 of a mapped address hold the IPv4 address, and byte 12 is its first octet.
  return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

}  // namespace velq::platform
