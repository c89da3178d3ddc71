/*
 * Parses the kernel's TCP socket tables into the set of listening local ports; is_port_listening
 * checks the IPv4 table, then the IPv6 one.
 */
#include "platform/port_probe.h"

#include <fstream>
#include <sstream>
#include <string>

namespace velq::platform {
namespace {

// The state column text of a socket in the LISTEN state.
constexpr std::string_view kListenState = "0A";

std::string read_text(const char* path) {
  std::ifstream in(path);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

std::set<int> listening_ports(std::string_view text) {
  std::set<int> ports;
  std::istringstream lines{std::string(text)};
  std::string line;
  std::getline(lines, line);  // column titles
  while (std::getline(lines, line)) {
    // sl local_address rem_address st ...; local_address is ADDR:PORT in hex.
    std::istringstream fields(line);
    std::string sl, local, remote, state;
    if (!(fields >> sl >> local >> remote >> state) || state != kListenState) continue;
    auto colon = local.rfind(':');
    if (colon == std::string::npos || colon + 1 >= local.size()) continue;
    try {
      size_t used = 0;
      int port = std::stoi(local.substr(colon + 1), &used, 16);
      // Only a port text that is entirely hex counts: "0050" gives 80. Trailing junk leaves used
      // short, so the line is dropped, and the throws stoi makes on no digits or on overflow are
      // caught and ignored.
      if (used == local.size() - colon - 1) ports.insert(port);
    } catch (const std::exception&) {
    }
  }
  return ports;
}

bool is_port_listening(int port) {
  // Stops at the first table holding the port; a table that cannot be read parses as empty.
  for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"})
    if (listening_ports(read_text(path)).count(port)) return true;
  return false;
}

}  // namespace velq::platform
