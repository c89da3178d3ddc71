#pragma once
// Turning JSON values into text for replies and files.

#include <nlohmann/json.hpp>
#include <cstddef>
#include <string>
#include <string_view>

namespace velq {

// Compact text, object keys in ascending byte order (nlohmann::json keeps
// objects sorted). Invalid UTF-8 in strings or keys becomes U+FFFD instead of
// an exception: text cut from documents can carry broken bytes, and a good
// answer must not turn into a failure because of them.
std::string dump_json(const nlohmann::json& value);

// The deepest nesting of arrays and objects in a JSON text (0 for a scalar),
// brackets inside strings not counted; the text need not be valid. Copying,
// comparing and dumping a parsed value recurse once per level, so a request
// nested a hundred thousand levels deep would overflow a thread's stack:
// check this before parsing a body.
size_t json_nesting_depth(std::string_view text);

// A JSON library error text without the "; last read: '...'" excerpt of the
// input that parse errors quote, so a reply or a log line never echoes a
// request body (which may carry keys). What the parser expected, one of the
// library's fixed token names, is kept.
std::string without_last_read(std::string_view message);

}  // namespace velq
