#pragma once
// What a request must satisfy before any route sees it: sound body framing
// within the size cap, a Host that is an address literal, localhost or an
// allowed name (DNS rebinding), and an Origin that is loopback, non-web or
// allowed (cross-site pages).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace httplib {
struct Request;
}

namespace velq {

struct AccessPolicy {
  std::vector<std::string> allowed_hosts;    // lower-case host names, without port
  std::vector<std::string> allowed_origins;  // lower-case origins, without trailing "/"
};

// A Host header value: an IP address literal (IPv6 in brackets) or
// "localhost", with or without a port, or a name of allowed_hosts.
bool host_header_allowed(std::string_view host, const AccessPolicy& policy);

// An Origin header value: "null", any non-web origin (moz-extension:,
// chrome-extension:, app:, file: ...), an http/https origin on a loopback
// host, or one listed in allowed_origins.
bool origin_allowed(std::string_view origin, const AccessPolicy& policy);

struct GateVerdict {
  enum class Action {
    Pass,                 // route it
    Refuse,               // answer status at once
    DispatchWithoutBody,  // a body method without a declared body: its body is empty
  };
  Action action = Action::Pass;
  int status = 0;
  // The request's body (if any) will not be read: the connection must close
  // after the answer, or those bytes would be taken for the next request.
  bool close_connection = false;
};

// The verdict for one request, from its method and headers only (its body
// has not been read yet).
GateVerdict check_request(const httplib::Request& req, const AccessPolicy& policy, uint64_t max_body_bytes);

}  // namespace velq
