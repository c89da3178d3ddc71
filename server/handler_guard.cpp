#include "server/handler_guard.h"

namespace velq {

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

void answer_exception(HttpResponse& res, std::exception_ptr error) {
  std::string message;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    message = e.what();
  } catch (...) {
  }
  // A half-filled answer (body, headers) must not go out under the 500.
  res = HttpResponse();
  res.status = 500;
  res.set_header("EXCEPTION_WHAT", escape_exception_text(message));
}

HttpHandler guard_handler(HttpHandler handler) {
  return [handler = std::move(handler)](const HttpRequest& req, HttpResponse& res) {
    try {
      handler(req, res);
    } catch (...) {
      answer_exception(res, std::current_exception());
    }
  };
}

}  // namespace velq
