#pragma once
// Turning JSON values into text for replies and files.

#include <nlohmann/json.hpp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace velq {

// Compact text, object keys in ascending byte order (nlohmann::json keeps
// objects sorted). Invalid UTF-8 in strings or keys becomes U+FFFD instead of
// an exception: text cut from documents can carry broken bytes, and a good
// answer must not turn into a failure because of them.
std::string dump_json(const nlohmann::json& value);

// What dump_json writes, appended to out without a text of its own, and the
// length of that text, counted without writing it: a file made of many
// values can be measured before it is built, and built in one buffer.
void append_json(std::string& out, const nlohmann::json& value);
uint64_t dumped_json_bytes(const nlohmann::json& value);

// Values a request body may hold, object keys counted. Parsing costs about a
// hundred bytes per value, so a 64 MiB body of 22 million empty objects
// would take 2.3 GB; the largest real bodies (the item metadata of "/init"
// and a group push, 10,000 items each) stay below a million.
inline constexpr size_t kMaxRequestJsonValues = 2'000'000;

// What a cheap pass over a JSON text sees before it is parsed; the text need
// not be valid. depth: the deepest nesting of arrays and objects (0 for a
// scalar), brackets inside strings not counted. Copying, comparing and
// dumping a parsed value recurse once per level, so a request nested a
// hundred thousand levels deep would overflow a thread's stack. values: the
// arrays, objects, strings (object keys included) and other scalars.
struct JsonTextShape {
  size_t depth = 0;
  size_t values = 0;
};
JsonTextShape json_text_shape(std::string_view text);

// Nesting a REST body may have: real ones nest three levels deep.
inline constexpr size_t kMaxRequestJsonNesting = 64;

// Why a request body must not be parsed: "nested deeper than <maxDepth>
// levels" or "more than <maxValues> values"; empty when it may be.
std::string json_body_refusal(std::string_view text, size_t maxDepth = kMaxRequestJsonNesting,
                              size_t maxValues = kMaxRequestJsonValues);

// A JSON library error text without the "; last read: '...'" excerpt of the
// input that parse errors quote, and without the number that a number
// overflow quotes, so a reply or a log line never echoes a request body
// (which may carry keys). What the parser expected, one of the library's
// fixed token names, is kept.
std::string without_last_read(std::string_view message);

}  // namespace velq
