#pragma once
// A byte-exact HTTP/1.1 client for tests that must control framing and
// connection reuse, and a free loopback port finder.

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/unique_fd.h"

namespace velq::test {

// A port that was free on 127.0.0.1 a moment ago.
int free_loopback_port();

// A listener on a free loopback port that allows port sharing
// (SO_REUSEPORT), as another program may hold the port the service wants.
class SharingListener {
 public:
  SharingListener();  // throws std::runtime_error when it cannot listen
  int port() const { return port_; }

 private:
  platform::UniqueFd fd_;
  int port_ = 0;
};

struct RawResponse {
  int status = 0;
  std::multimap<std::string, std::string> headers;  // names in lower case
  std::string body;
  // The first value of a header (name in any case), or "".
  std::string header(std::string name) const;
  bool has_header(std::string name) const;
};

class RawHttpConnection {
 public:
  // Connects to host:port (throws std::runtime_error when it cannot).
  explicit RawHttpConnection(int port, const std::string& host = "127.0.0.1");

  bool send(std::string_view bytes);
  // One response: status line, headers, then a Content-Length or chunked
  // body. nullopt when the connection ends or the timeout passes first.
  std::optional<RawResponse> read_response(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // True when the peer closes the connection within the timeout (any bytes
  // still arriving are discarded).
  bool closed_by_peer(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // The port this end of the connection is bound to.
  int local_port() const;

 private:
  bool fill(std::chrono::steady_clock::time_point deadline);
  std::optional<std::string> read_line(std::chrono::steady_clock::time_point deadline);
  std::optional<std::string> read_exact(size_t n, std::chrono::steady_clock::time_point deadline);

  platform::UniqueFd fd_;
  std::string buffer_;
  bool eof_ = false;
};

// A request text: method, path, headers (each "Name: value"), and a body
// with its Content-Length unless headers already frame it.
std::string http_request(std::string_view method, std::string_view path, std::initializer_list<std::string> headers,
                         std::string_view body = {}, bool add_length = true);

}  // namespace velq::test
