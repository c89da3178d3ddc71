/*
 * Tests the request gate's checks as plain functions, with no network. host_header_allowed and
 * origin_allowed judge a single header value against an AccessPolicy. check_request combines them
 * with method, length, header count and Sec-Fetch-Site checks into a verdict: Pass, or Refuse with
 * a status and a flag saying the connection must close. Loopback names and address literals pass
 * as hosts, as do listed names. As origins, only loopback, non-web schemes and listed entries
 * pass, and the opposite treatment of LAN addresses shows the two rules differ.
 */
#include "server/request_gate.h"

#include <gtest/gtest.h>

#include <string>

using namespace std::string_literals;

namespace {

// The second list is allowed_origins. The first holds the extra host name nas.lan, which matches
// in any case and with a port.
velq::AccessPolicy policy() { return {{"nas.lan"}, {"https://notes.example.com"}}; }

// A port may follow the host, and names compare case-insensitively. An IPv6 literal passes only in
// brackets. A listed name passes, but its subdomains and any name merely starting with an allowed
// one do not. An all-digit host, an empty host and a non-numeric port are all refused.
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

// Any NUL, tab, space, DEL, CR or LF makes a value fail, even after an allowed prefix. The s
// suffix keeps embedded NULs in the std::string. Failures print the size, not the raw bytes.
TEST(HostAndOriginHeaders, ControlBytesAndSpacesAreNeverAllowed) {
  struct Case {
    std::string value;
  } hosts[] = {{"127.0.0.1\0.evil.example"s}, {"localhost\0evil"s}, {"[::1]\0"s}, {"127.0.0.1\t.evil.example"},
               {"127.0.0.1 .evil.example"}, {"127.0.0.1\x7f"},     {"nas.lan\r\nX: y"}, {"\0"s}};
  for (const auto& c : hosts) EXPECT_FALSE(velq::host_header_allowed(c.value, policy())) << c.value.size();
  std::string origins[] = {"http://127.0.0.1\0.evil.example"s, "http://localhost\0"s, "null\0"s,
                           "moz-extension://abc\0"s,          "https://notes.example.com\x01", "app://z otero"};
  for (const auto& o : origins) EXPECT_FALSE(velq::origin_allowed(o, policy())) << o.size();
}

// Listed origins must match the scheme, and a trailing slash is accepted. Loopback origins match
// in any case and on any port. LAN address origins fail although the same addresses pass as hosts,
// and origins with no host fail.
TEST(OriginHeader, LoopbackNonWebAndListedOrigins) {
  struct Case {
    const char* origin;
    bool allowed;
  } cases[] = {
      {"null", false},  // sandboxed frames of any web page send it
      {"NULL", false},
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

// Listing "null" admits exactly that value and widens nothing else.
TEST(OriginHeader, NullPassesOnlyWhenListed) {
  velq::AccessPolicy with_null = policy();
  with_null.allowed_origins.push_back("null");
  EXPECT_TRUE(velq::origin_allowed("null", with_null));
  EXPECT_FALSE(velq::origin_allowed("null", policy()));
  // Listing "null" lets no web origin through.
  EXPECT_FALSE(velq::origin_allowed("http://evil.example", with_null));
}

// Only the method and headers are set. headers.add keeps each pair, so the same name can appear
// twice, as the "two Hosts" and "two Origins" cases need.
velq::HttpRequest request(std::string method, std::initializer_list<std::pair<std::string, std::string>> headers) {
  velq::HttpRequest r;
  r.method = std::move(method);
  for (const auto& [k, v] : headers) r.headers.add(k, v);
  return r;
}

// The cap passed in is 1000, so Content-Length 1000 passes and 1001 gets 413. Lengths that are
// signed or too large give 400, and so does a GET with a non-zero body. close_connection is set
// only when the refused request declares body bytes or an unreadable length. A missing Host
// passes. Sec-Fetch-Site is compared trimmed and in any case, and cross-site passes only when an
// allowed Origin comes with it.
TEST(CheckRequest, Verdicts) {
  using A = velq::GateVerdict::Action;
  struct Case {
    const char* label;
    velq::HttpRequest req;
    A action;
    int status;
    bool close;
  } cases[] = {
      {"plain GET", request("GET", {{"Host", "127.0.0.1:9080"}}), A::Pass, 0, false},
      {"POST with body", request("POST", {{"Host", "localhost"}, {"Content-Length", "10"}}), A::Pass, 0, false},
      {"POST without length", request("POST", {{"Host", "localhost"}}), A::Pass, 0, false},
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
      {"NUL in Host", request("GET", {{"Host", "127.0.0.1\0.evil.example"s}}), A::Refuse, 403, false},
      {"NUL in Host, body", request("POST", {{"Host", "localhost\0.evil"s}, {"Content-Length", "3"}}), A::Refuse, 403,
       true},
      {"NUL in Origin", request("GET", {{"Host", "localhost"}, {"Origin", "http://localhost\0.evil.example"s}}),
       A::Refuse, 403, false},
      {"two Origins", request("GET", {{"Host", "localhost"}, {"Origin", "app://x"}, {"Origin", "http://evil.example"}}),
       A::Refuse, 400, false},
      {"null Origin", request("POST", {{"Host", "localhost"}, {"Origin", "null"}}), A::Refuse, 403, false},
      {"cross-site, no Origin", request("GET", {{"Host", "localhost"}, {"Sec-Fetch-Site", "cross-site"}}), A::Refuse,
       403, false},
      {"cross-site, any case", request("GET", {{"Host", "localhost"}, {"sec-fetch-site", " Cross-Site "}}), A::Refuse,
       403, false},
      {"cross-site, body", request("POST", {{"Sec-Fetch-Site", "cross-site"}, {"Content-Length", "3"}}), A::Refuse, 403,
       true},
      {"cross-site, foreign Origin",
       request("POST", {{"Host", "localhost"}, {"Origin", "http://evil.example"}, {"Sec-Fetch-Site", "cross-site"}}),
       A::Refuse, 403, false},
      // The browser names the sender's page: a loopback or listed page may
      // call us across sites.
      {"cross-site, loopback Origin",
       request("POST", {{"Host", "127.0.0.1"}, {"Origin", "http://localhost:3000"}, {"Sec-Fetch-Site", "cross-site"}}),
       A::Pass, 0, false},
      {"cross-site, listed Origin",
       request("POST", {{"Host", "127.0.0.1"}, {"Origin", "https://notes.example.com"}, {"Sec-Fetch-Site", "cross-site"}}),
       A::Pass, 0, false},
      {"same-origin", request("GET", {{"Host", "localhost"}, {"Sec-Fetch-Site", "same-origin"}}), A::Pass, 0, false},
      {"none (typed by the user)", request("GET", {{"Host", "localhost"}, {"Sec-Fetch-Site", "none"}}), A::Pass, 0,
       false},
  };
  for (const auto& c : cases) {
    // Each verdict is checked for its action, its status (0 on Pass) and whether the connection
    // must close.
    auto v = velq::check_request(c.req, policy(), 1000);
    EXPECT_EQ(v.action, c.action) << c.label;
    EXPECT_EQ(v.status, c.status) << c.label;
    EXPECT_EQ(v.close_connection, c.close) << c.label;
  }
}

}  // namespace
