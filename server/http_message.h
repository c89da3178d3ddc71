#pragma once
// The server's own request and response: what routes and the request gate
// see, whatever library moves the bytes. Header names compare without
// regard to case; a name may occur more than once.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velq {

class HttpHeaders {
 public:
  // Adds a field, keeping any earlier one of the same name.
  void add(std::string name, std::string value);
  // Replaces every field of that name with one.
  void set(std::string name, std::string value);
  void erase(std::string_view name);

  bool has(std::string_view name) const;
  size_t count(std::string_view name) const;
  // The first value of that name, or "".
  std::string value(std::string_view name) const;

  const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }
  size_t size() const { return fields_.size(); }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;  // in arrival order
};

struct HttpRequest {
  std::string method;  // as sent, case kept ("GET", "POST", ...)
  std::string target;  // as sent: path and query
  std::string path;    // target before "?", percent escapes decoded
  // Query parameters in order, percent escapes and "+" decoded; "v1" and
  // "v1=" both give an empty value.
  std::vector<std::pair<std::string, std::string>> query;
  int version = 11;  // 10 for HTTP/1.0, 11 for HTTP/1.1
  HttpHeaders headers;
  std::string body;

  bool has_header(std::string_view name) const { return headers.has(name); }
  std::string header(std::string_view name) const { return headers.value(name); }
  bool has_param(std::string_view name) const;
  std::string param(std::string_view name) const;

  // Fills target, path and query from a request target.
  void set_target(std::string_view target);
};

struct HttpResponse {
  int status = 200;
  HttpHeaders headers;  // Content-Length and connection fields are the server's
  std::string body;
  std::string content_type;  // sent as Content-Type when not empty

  void set_header(std::string name, std::string value) { headers.set(std::move(name), std::move(value)); }
  void set_content(std::string text, std::string type) {
    body = std::move(text);
    content_type = std::move(type);
  }
};

// "%41+b" -> "A b" when plus_is_space, "A+b" otherwise. Malformed escapes
// are kept as they are.
std::string decode_url_component(std::string_view text, bool plus_is_space);

}  // namespace velq
