#pragma once
// Turning JSON values into text for replies and files.

#include <nlohmann/json.hpp>
#include <string>

namespace velq {

// Compact text, object keys in ascending byte order (nlohmann::json keeps
// objects sorted). Invalid UTF-8 in strings or keys becomes U+FFFD instead of
// an exception: text cut from documents can carry broken bytes, and a good
// answer must not turn into a failure because of them.
std::string dump_json(const nlohmann::json& value);

}  // namespace velq
