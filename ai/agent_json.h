#pragma once
// Request bodies of the agent routes and the error texts they answer with.
// A refusal quotes the kind of error the JSON library found, never the
// body: the bodies carry API keys and prompts.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace velq::ai {

// Deeper bodies are refused before they are parsed: copying or dumping a
// value recurses once per level.
inline constexpr size_t kMaxAgentBodyNesting = 64;

// Parses a body; throws nlohmann::json::parse_error (also for a body nested
// deeper than kMaxAgentBodyNesting or holding more than
// kMaxRequestJsonValues values).
nlohmann::json parse_request_body(std::string_view body);

// A JSON integer read as 64 bits (an unsigned value past the int64 range
// reads as the largest int64). Anything else, booleans and floats included,
// throws the library's own type_error: nlohmann's get<>() would take them.
int64_t json_integer(const nlohmann::json& value);

// The string; anything else throws the library's own type_error.
std::string json_string(const nlohmann::json& value);
// The same, moved out of value (which keeps an empty string): a large body
// is then held once, not twice, while its request is read.
std::string json_take_string(nlohmann::json& value);

}  // namespace velq::ai
