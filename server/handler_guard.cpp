#include "server/handler_guard.h"

#include <iostream>

#include "common/json_util.h"
#include "common/text_util.h"

namespace velq {
namespace {

// Enough to tell the route; a request path may be as long as the head.
constexpr size_t kLoggedPathBytes = 200;

}  // namespace

std::string escape_exception_text(std::string_view message) {
  if (message.empty()) return "UNKNOWN";
  std::string out;
  out.reserve(message.size());
  for (char c : message) {
    if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else
      out += c;
  }
  return out;
}

void answer_exception(const HttpRequest& req, HttpResponse& res, std::exception_ptr error) {
  std::string message;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    message = without_last_read(e.what());
  } catch (...) {
  }
  // A half-filled answer (body, headers) must not go out under the 500.
  res = HttpResponse();
  res.status = 500;
  std::string path = req.path.substr(0, utf8_cut_length(req.path, kLoggedPathBytes));
  std::cerr << "[http] " << escape_exception_text(req.method) << ' ' << escape_exception_text(path)
            << " failed: " << escape_exception_text(message) << std::endl;
}

HttpHandler guard_handler(HttpHandler handler) {
  return [handler = std::move(handler)](const HttpRequest& req, HttpResponse& res) {
    try {
      handler(req, res);
    } catch (...) {
      answer_exception(req, res, std::current_exception());
    }
  };
}

}  // namespace velq
