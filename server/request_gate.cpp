#include "server/request_gate.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "common/text_util.h"
#include "platform/net_address.h"
#include "platform/text_trim.h"

namespace velq {
namespace {

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

struct Authority {
  std::string host;  // lower case; IPv6 without brackets
  bool bracketed = false;
};

// "name", "name:port", "1.2.3.4:port", "[::1]:port". nullopt when malformed.
std::optional<Authority> parse_authority(std::string_view text) {
  Authority a;
  std::string_view rest;
  if (!text.empty() && text.front() == '[') {
    auto close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    a.host = ascii_lower(text.substr(1, close - 1));
    a.bracketed = true;
    rest = text.substr(close + 1);
    if (!platform::is_ip_literal(a.host) || a.host.find(':') == std::string::npos) return std::nullopt;
  } else {
    auto colon = text.find(':');
    if (colon != std::string_view::npos && text.find(':', colon + 1) != std::string_view::npos)
      return std::nullopt;  // a bare IPv6 address is not a valid authority
    a.host = ascii_lower(text.substr(0, colon == std::string_view::npos ? text.size() : colon));
    rest = colon == std::string_view::npos ? std::string_view() : text.substr(colon);
  }
  if (!rest.empty() && (rest.front() != ':' || !all_digits(rest.substr(1)))) return std::nullopt;
  if (a.host.empty()) return std::nullopt;
  return a;
}

// Bytes no Host or Origin value may hold: controls (NUL included), space
// and DEL.
bool has_forbidden_byte(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) {
    auto b = static_cast<unsigned char>(c);
    return b <= 0x20 || b == 0x7f;
  });
}

// Header values are trimmed of HTTP's optional white space only.
std::string trimmed_lower(std::string_view s) { return ascii_lower(platform::trim_view(s, " \t")); }

bool listed(const std::vector<std::string>& list, const std::string& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

bool is_body_method(const std::string& method) {
  // The methods that may carry a body; a body on any other is refused, as
  // no route would read it.
  return method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE" || method == "PRI";
}

GateVerdict refuse(int status, bool close) { return {GateVerdict::Action::Refuse, status, close}; }

}  // namespace

bool host_header_allowed(std::string_view host, const AccessPolicy& policy) {
  if (has_forbidden_byte(host)) return false;
  auto a = parse_authority(host);
  if (!a) return false;
  if (a->bracketed) return true;  // checked to be an IPv6 literal
  if (a->host == "localhost" || platform::is_ip_literal(a->host)) return true;
  return listed(policy.allowed_hosts, a->host);
}

bool origin_allowed(std::string_view origin, const AccessPolicy& policy) {
  if (has_forbidden_byte(origin)) return false;
  if (ascii_lower(origin) == "null") return listed(policy.allowed_origins, "null");
  auto sep = origin.find("://");
  std::string scheme = ascii_lower(origin.substr(0, sep == std::string_view::npos ? origin.find(':') : sep));
  if (scheme != "http" && scheme != "https") return true;  // extensions, apps, files
  if (sep == std::string_view::npos) return false;
  std::string_view authority = origin.substr(sep + 3);
  authority = authority.substr(0, authority.find('/'));
  auto a = parse_authority(authority);
  if (!a) return false;
  if (a->host == "localhost" || platform::is_loopback_literal(a->host)) return true;
  std::string normalised = ascii_lower(origin);
  while (!normalised.empty() && normalised.back() == '/') normalised.pop_back();
  return listed(policy.allowed_origins, normalised);
}

GateVerdict check_request(const HttpRequest& req, const AccessPolicy& policy, uint64_t max_body_bytes) {
  // Framing first: until it is sound we cannot tell where the next request
  // starts, so every refusal here closes the connection.
  if (req.has_header("Transfer-Encoding")) return refuse(411, true);
  size_t lengths = req.headers.count("Content-Length");
  if (lengths > 1) return refuse(400, true);
  bool has_body = false;
  if (lengths == 1) {
    std::string value = req.header("Content-Length");
    if (!all_digits(value) || value.size() > 19) return refuse(400, true);
    uint64_t length = std::stoull(value);
    if (length > max_body_bytes) return refuse(413, true);
    has_body = length > 0;
    if (has_body && !is_body_method(req.method)) return refuse(400, true);
  }
  if (req.method == "HEAD") return refuse(404, false);
  bool unread_body = has_body;  // refused before the library reads it
  if (req.headers.count("Host") > 1 || req.headers.count("Origin") > 1) return refuse(400, unread_body);
  if (req.has_header("Host") && !host_header_allowed(req.header("Host"), policy)) return refuse(403, unread_body);
  bool has_origin = req.has_header("Origin");
  if (has_origin && !origin_allowed(req.header("Origin"), policy)) return refuse(403, unread_body);
  // The browser's own word that another site's page sent this. Such a page
  // cannot forge Origin, so one that passed above (a loopback or listed
  // page, an extension) may still come cross-site; without Origin (a
  // no-cors fetch, an image, a navigation) the request is refused.
  for (const auto& [name, value] : req.headers.fields()) {
    if (name.size() == 14 && ascii_lower(name) == "sec-fetch-site" && trimmed_lower(value) == "cross-site" && !has_origin)
      return refuse(403, unread_body);
  }
  return {};
}

}  // namespace velq
