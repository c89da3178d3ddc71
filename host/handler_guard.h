#pragma once
// Every route handler runs inside guard_handler: an exception that escapes it
// becomes status 500 with the header "EXCEPTION_WHAT" holding the message,
// line feeds and carriage returns written as "\n" and "\r" ("UNKNOWN" when
// the exception carries no message), whatever the server library would do.

#include <httplib.h>

#include <exception>
#include <string>
#include <string_view>

namespace velq {

httplib::Server::Handler guard_handler(httplib::Server::Handler handler);

// The header text for an exception message.
std::string escape_exception_text(std::string_view message);

// Replaces whatever the handler had put in res with the 500 answer.
void answer_exception(httplib::Response& res, std::exception_ptr error);

}  // namespace velq
