#pragma once
// Reading request parameters out of a JSON object, one rule for every caller:
//   - integers are read as 64-bit and clamped to the caller's range; only JSON
//     integers count (nlohmann's get<int>() would take true, 2.5 and wrap
//     large values), anything else is treated as absent;
//   - booleans and strings are taken only with their own type; absent or null
//     gives the caller's default, another type is an error;
//   - a required string must be present, a string and not empty.
// `params` that is not an object has no members: every parameter is absent.
// Errors are velq::ParamError, whose text may go into a reply as it is (it
// names the parameter, never echoes its value).

#include <cstdint>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velq {

class ParamError : public std::invalid_argument {
 public:
  enum class Kind {
    kMissing,    // absent, null, or an empty required string
    kWrongType,  // present with a type the parameter does not take
  };
  // what(): "Missing required parameter: <key>" or
  //         "Invalid parameter: <key> must be <expected>".
  ParamError(Kind kind, std::string key, std::string_view expected);

  Kind kind() const { return kind_; }
  const std::string& key() const { return key_; }

 private:
  Kind kind_;
  std::string key_;
};

// A JSON integer (signed or unsigned) clamped to [lo, hi]; an unsigned value
// above the int64 range counts as the largest int64 before clamping. Absent,
// null, boolean, float, string and every other type give `fallback`, which
// is returned as given (a caller may use a sentinel outside the range).
// REQUIRES: lo <= hi.
int64_t int_param(const nlohmann::json& params, std::string_view key, int64_t fallback, int64_t lo,
                  int64_t hi);

// The boolean; absent or null gives `fallback`. Throws ParamError (kWrongType)
// for any other type: 0, 1 and "true" are not booleans.
bool bool_param(const nlohmann::json& params, std::string_view key, bool fallback);

// The string (empty included); absent or null gives `fallback`. Throws
// ParamError (kWrongType) for any other type.
std::string string_param(const nlohmann::json& params, std::string_view key,
                         std::string_view fallback);

// The string; throws ParamError kMissing when it is absent, null or empty and
// kWrongType for any other type.
std::string require_string(const nlohmann::json& params, std::string_view key);

// The strings of an array, in order; absent or null gives an empty list.
// Throws ParamError (kWrongType) when the value is not an array or one of its
// elements is not a string.
std::vector<std::string> string_array_param(const nlohmann::json& params, std::string_view key);

}  // namespace velq
