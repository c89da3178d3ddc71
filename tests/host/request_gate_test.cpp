/*
 * Checks the request gate's three decisions against tables of cases: whether a Host header names
 * this machine, an IPv4 literal or a listed name; whether an Origin is loopback, non-web or
 * listed; and what action, status and connection handling a whole request gets. Every case is
 * judged against the single host and origin from policy(). request() builds bare httplib requests
 * that carry only a method and headers. Each loop streams the case's input or label after a failed
 * expectation, so the failing row is named.
 */
#include "host/request_gate.h"

#include <gtest/gtest.h>
#include <httplib.h>

namespace {

// The first list holds the allowed host names and the second the allowed origins. The origin only
// matches with its own scheme, as the OriginHeader cases show.
velq::AccessPolicy policy() { return {{"nas.lan"}, {"https://notes.example.com"}}; }

// The table pins these rules. Matching ignores case and an optional numeric port. IPv6 must be
// bracketed. A listed name matches only whole, so a subdomain, prefix or suffix of it fails. A
// non-numeric port, an empty name or a bare decimal number is refused.
TEST(HostHeader, LiteralsLocalhostAndListedNames) {
  struct Case {
    const char* host;
    bool allowed;
  } cases[] = {
      {"127.0.0.1", true},         {"127.0.0.1:9080", true},   {"localhost", true},      {"LocalHost:9080", true},
      {"[::1]:9080", true},        {"[::1]", true},            {"192.168.1.5:9080", true}, {"10.0.0.2", true},
      {"nas.lan", true},           {"NAS.lan:9080", true},     {"evil.example", false},  {"evil.example:9080", false},
      {"localhost.evil.com", false}, {"127.0.0.1.evil.com", false}, {"sub.nas.lan", false}, {"::1", false},
      {"[evil]:80", false},        {"localhost:abc", false},   {"", false},              {":9080", false},
      {"2130706433", false},
  };
  for (const auto& c : cases) EXPECT_EQ(velq::host_header_allowed(c.host, policy()), c.allowed) << c.host;
}

// Opaque and non-web origins pass ("null", extension, app and file schemes), as do loopback
// origins in any case. A listed origin passes with or without a trailing slash. A LAN address is
// refused even though the Host check accepts it.
TEST(OriginHeader, LoopbackNonWebAndListedOrigins) {
  struct Case {
    const char* origin;
    bool allowed;
  } cases[] = {
      {"null", true},
      {"moz-extension://4b1c2a", true},
      {"chrome-extension://abcdef", true},
      {"app://zotero", true},
      {"file://", true},
      {"http://localhost:3000", true},
      {"http://127.0.0.1:9080", true},
      {"https://[::1]:8443", true},
      {"HTTP://LOCALHOST", true},
      {"https://notes.example.com", true},
      {"https://notes.example.com/", true},
      {"http://notes.example.com", false},  // another scheme is another origin
      {"http://evil.example", false},
      {"https://localhost.evil.example", false},
      {"http://192.168.1.5:9080", false},  // LAN pages are cross-site too
      {"http://", false},
      {"https:", false},
  };
  for (const auto& c : cases) EXPECT_EQ(velq::origin_allowed(c.origin, policy()), c.allowed) << c.origin;
}

// emplace keeps repeated names as separate entries, which the "two Hosts" case needs to reach the
// 400.
httplib::Request request(std::string method, std::initializer_list<std::pair<std::string, std::string>> headers) {
  httplib::Request r;
  r.method = std::move(method);
  for (const auto& [k, v] : headers) r.headers.emplace(k, v);
  return r;
}

// close_connection is expected exactly where a refused request announces body bytes: a nonzero,
// unparsable or signed length, or chunked encoding. A refusal with no body or a zero length keeps
// the connection. A POST with no length is dispatched without a body. A missing Host passes, HEAD
// gets 404, and a nonzero body on GET gets 400.
TEST(CheckRequest, Verdicts) {
  using A = velq::GateVerdict::Action;
  struct Case {
    const char* label;
    httplib::Request req;
    A action;
    int status;
    bool close;
  } cases[] = {
      {"plain GET", request("GET", {{"Host", "127.0.0.1:9080"}}), A::Pass, 0, false},
      {"POST with body", request("POST", {{"Host", "localhost"}, {"Content-Length", "10"}}), A::Pass, 0, false},
      {"POST without length", request("POST", {{"Host", "localhost"}}), A::DispatchWithoutBody, 0, false},
      {"no Host at all", request("GET", {}), A::Pass, 0, false},
      {"HEAD", request("HEAD", {{"Host", "localhost"}}), A::Refuse, 404, false},
      {"foreign host, no body", request("GET", {{"Host", "evil.example"}}), A::Refuse, 403, false},
      {"foreign host, body", request("POST", {{"Host", "evil.example"}, {"Content-Length", "3"}}), A::Refuse, 403, true},
      {"foreign origin", request("POST", {{"Host", "localhost"}, {"Origin", "http://evil.example"}, {"Content-Length", "0"}}),
       A::Refuse, 403, false},
      {"two Hosts", request("GET", {{"Host", "localhost"}, {"Host", "evil.example"}}), A::Refuse, 400, false},
      {"chunked", request("POST", {{"Host", "localhost"}, {"Transfer-Encoding", "chunked"}}), A::Refuse, 411, true},
      {"over cap", request("POST", {{"Host", "localhost"}, {"Content-Length", "1001"}}), A::Refuse, 413, true},
      {"at cap", request("POST", {{"Host", "localhost"}, {"Content-Length", "1000"}}), A::Pass, 0, false},
      {"huge length", request("POST", {{"Content-Length", "99999999999999999999"}}), A::Refuse, 400, true},
      {"signed length", request("POST", {{"Content-Length", "+5"}}), A::Refuse, 400, true},
      {"GET body", request("GET", {{"Content-Length", "5"}}), A::Refuse, 400, true},
      {"GET empty body", request("GET", {{"Content-Length", "0"}}), A::Pass, 0, false},
  };
  for (const auto& c : cases) {
    // The cap is 1000 bytes, so a length of 1000 passes and 1001 gets 413.
    auto v = velq::check_request(c.req, policy(), 1000);
    EXPECT_EQ(v.action, c.action) << c.label;
    EXPECT_EQ(v.status, c.status) << c.label;
    EXPECT_EQ(v.close_connection, c.close) << c.label;
  }
}

}  // namespace
