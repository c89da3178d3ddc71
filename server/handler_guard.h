#pragma once
// Every route handler runs inside guard_handler: an exception that escapes it
// becomes status 500 with an empty body and no error text in any header
// (headers reach whatever sits between client and service, and an exception
// text may quote the request). The text goes to standard error as one line,
// "[http] <method> <path> failed: <text>", without a JSON parse error's body
// excerpt, line feeds and carriage returns written as "\n" and "\r"
// ("UNKNOWN" when the exception carries no message), the path cut short.
// Routes answer their own failures; this is the last line of defence.

#include <exception>
#include <functional>
#include <string>
#include <string_view>

#include "server/http_message.h"

namespace velq {

using HttpHandler = std::function<void(const HttpRequest&, HttpResponse&)>;

HttpHandler guard_handler(HttpHandler handler);

// The one-line text for an exception message.
std::string escape_exception_text(std::string_view message);

// Replaces whatever the handler had put in res with the 500 answer, and
// writes the line for req.
void answer_exception(const HttpRequest& req, HttpResponse& res, std::exception_ptr error);

}  // namespace velq
