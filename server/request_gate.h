#pragma once
// What a request must satisfy before any route sees it: sound body framing
// within the size cap, a Host that is an address literal, localhost or an
// allowed name (DNS rebinding), and an Origin that is loopback, non-web or
// allowed, and no browser marking it cross-site (cross-site pages).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "server/http_message.h"

namespace velq {

struct AccessPolicy {
  std::vector<std::string> allowed_hosts;    // lower-case host names, without port
  std::vector<std::string> allowed_origins;  // lower-case origins, without trailing "/"
};

// A Host header value: an IP address literal (IPv6 in brackets) or
// "localhost", with or without a port, or a name of allowed_hosts. A value
// with a control byte or a space is never allowed: the address checks read
// C strings and would stop at a NUL ("127.0.0.1\0.evil.example").
bool host_header_allowed(std::string_view host, const AccessPolicy& policy);

// An Origin header value: any non-web origin (moz-extension:,
// chrome-extension:, app:, file: ...), an http/https origin on a loopback
// host, or one listed in allowed_origins. "null" is what sandboxed frames
// and redirected requests of any web page send, so it counts as foreign
// unless allowed_origins lists "null". Control bytes and spaces: never.
bool origin_allowed(std::string_view origin, const AccessPolicy& policy);

struct GateVerdict {
  enum class Action {
    Pass,    // read its body (if any) and route it
    Refuse,  // answer status at once
  };
  Action action = Action::Pass;
  int status = 0;
  // The request's body (if any) will not be read: the connection must close
  // after the answer, or those bytes would be taken for the next request.
  bool close_connection = false;
};

// The verdict for one request, from its method and headers only (its body
// has not been read yet).
GateVerdict check_request(const HttpRequest& req, const AccessPolicy& policy, uint64_t max_body_bytes);

}  // namespace velq
