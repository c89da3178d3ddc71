#pragma once
// Reading members of the items the methods answer about. Group items come
// from the plug-in, so a member of the wrong type reads as absent; records
// come from this service's own index, so there a member of the wrong type is
// a fault and surfaces as the JSON library's type error (an internal error
// of the method).

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

namespace quillmere_rpc {

// A group item's member when it is a string, else null.
nlohmann::json string_or_null(const nlohmann::json& item, const char* name);
// A group item's member when it is an array, else [].
nlohmann::json array_or_empty(const nlohmann::json& item, const char* name);
// A group item's member when it is a string, else "".
std::string string_or_empty(const nlohmann::json& item, const char* name);

// A record's string member; "" when absent. Throws on another type.
std::string record_string(const nlohmann::json& record, const char* name);
// A record's member as stored; [] when absent.
nlohmann::json record_array(const nlohmann::json& record, const char* name);
// A record's integer member; 0 when absent. Throws when not a number.
int64_t record_integer(const nlohmann::json& record, const char* name);

}  // namespace quillmere_rpc
