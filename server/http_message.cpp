/*
 * Implements the server's request and response types. Header lookups scan the fields in arrival
 * order and compare names without regard to ASCII case, while query names must match exactly.
 * set_target splits a request target into a decoded path and a list of decoded query pairs, both
 * through decode_url_component, which turns "+" into a space only for query parts.
 */
#include "server/http_message.h"

#include <algorithm>
#include <cctype>

namespace velq {
namespace {

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Returns -1 for any character that is not a hex digit, which decode_url_component treats as a
// malformed escape.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

void HttpHeaders::add(std::string name, std::string value) { fields_.emplace_back(std::move(name), std::move(value)); }

// Erasing first leaves exactly one field of that name, placed last, however many there were.
void HttpHeaders::set(std::string name, std::string value) {
  erase(name);
  add(std::move(name), std::move(value));
}

void HttpHeaders::erase(std::string_view name) {
  std::erase_if(fields_, [&](const auto& f) { return same_name(f.first, name); });
}

bool HttpHeaders::has(std::string_view name) const { return count(name) > 0; }

size_t HttpHeaders::count(std::string_view name) const {
  return static_cast<size_t>(
      std::count_if(fields_.begin(), fields_.end(), [&](const auto& f) { return same_name(f.first, name); }));
}

// The first match in arrival order wins, so later values of a repeated field are reachable only
// through fields().
std::string HttpHeaders::value(std::string_view name) const {
  for (const auto& f : fields_)
    if (same_name(f.first, name)) return f.second;
  return {};
}

std::string decode_url_component(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // Two characters must follow the '%': for a trailing "%4" or for "%zz", the '%' is copied as
    // is and the loop goes on.
    if (c == '%' && i + 2 < text.size()) {
      int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        // For "%41": 4 * 16 + 1 = 65, which is 'A'.
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += (plus_is_space && c == '+') ? ' ' : c;
  }
  return out;
}

// "/a%20b?x=1&&y" gives path "/a b" and query x="1", y="", skipping the empty pair between the two
// ampersands.
void HttpRequest::set_target(std::string_view t) {
  target = std::string(t);
  size_t q = t.find('?');
  path = decode_url_component(t.substr(0, q), false);
  query.clear();
  if (q == std::string_view::npos) return;
  std::string_view rest = t.substr(q + 1);
  while (!rest.empty()) {
    size_t amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    std::string_view key = pair.substr(0, eq);
    std::string_view value = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    query.emplace_back(decode_url_component(key, true), decode_url_component(value, true));
  }
}

bool HttpRequest::has_param(std::string_view name) const {
  return std::any_of(query.begin(), query.end(), [&](const auto& p) { return p.first == name; });
}

std::string HttpRequest::param(std::string_view name) const {
  for (const auto& p : query)
    if (p.first == name) return p.second;
  return {};
}

}  // namespace velq
