#pragma once
// Every route handler runs inside guard_handler: an exception that escapes it
// becomes status 500 with the header "EXCEPTION_WHAT" holding the message,
// line feeds and carriage returns written as "\n" and "\r" ("UNKNOWN" when
// the exception carries no message).

#include <exception>
#include <functional>
#include <string>
#include <string_view>

#include "server/http_message.h"

namespace velq {

using HttpHandler = std::function<void(const HttpRequest&, HttpResponse&)>;

HttpHandler guard_handler(HttpHandler handler);

// The header text for an exception message.
std::string escape_exception_text(std::string_view message);

// Replaces whatever the handler had put in res with the 500 answer.
void answer_exception(HttpResponse& res, std::exception_ptr error);

}  // namespace velq
