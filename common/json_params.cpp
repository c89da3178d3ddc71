/*
 * Reads typed request parameters out of a JSON object. Every reader first calls member, which
 * treats a non-object params, a missing key and a null value alike as absent. Each reader then
 * checks the JSON type itself rather than letting nlohmann convert the value. Readers with a
 * default return it when the value is absent; the others throw ParamError, whose message is built
 * from the kind and the key only. int_param is the only reader that never throws: any value that
 * is not a JSON integer gives the fallback.
 */
#include "common/json_params.h"

#include <algorithm>
#include <limits>

namespace velq {

namespace {

using nlohmann::json;

// Null when the member is absent, null, or `params` is not an object.
const json* member(const json& params, std::string_view key) {
  if (!params.is_object()) return nullptr;
  auto it = params.find(key);
  // A key that is present but null reads as absent, so {"limit": null} gives the caller's default,
  // just as a missing key would.
  if (it == params.end() || it->is_null()) return nullptr;
  return &*it;
}

std::string missing_message(const std::string& key) {
  return "Missing required parameter: " + key;
}

std::string wrong_type_message(const std::string& key, std::string_view expected) {
  std::string text = "Invalid parameter: " + key + " must be ";
  text += expected;
  return text;
}

}  // namespace

// The base class is built before kind_ and key_, so its message is made from the parameters while
// key is still intact; only then is key moved into key_.
ParamError::ParamError(Kind kind, std::string key, std::string_view expected)
    : std::invalid_argument(kind == Kind::kMissing ? missing_message(key)
                                                   : wrong_type_message(key, expected)),
      kind_(kind),
      key_(std::move(key)) {}

int64_t int_param(const json& params, std::string_view key, int64_t fallback, int64_t lo,
                  int64_t hi) {
  const json* value = member(params, key);
  if (value == nullptr || !value->is_number_integer()) return fallback;
  int64_t number;
  // A JSON integer may be held as unsigned, so it is read as uint64 first. For example,
  // 18446744073709551615 becomes INT64_MAX here, and the clamp then brings it down to hi.
  if (value->is_number_unsigned()) {
    const uint64_t u = value->get<uint64_t>();
    constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    number = u > kMax ? std::numeric_limits<int64_t>::max() : static_cast<int64_t>(u);
  } else {
    number = value->get<int64_t>();
  }
  // With lo 1 and hi 100, -5 gives 1 and 500 gives 100. The fallback never passes through this
  // clamp.
  return std::clamp(number, lo, hi);
}

bool bool_param(const json& params, std::string_view key, bool fallback) {
  const json* value = member(params, key);
  if (value == nullptr) return fallback;
  if (!value->is_boolean()) throw ParamError(ParamError::Kind::kWrongType, std::string(key), "a boolean");
  return value->get<bool>();
}

std::string string_param(const json& params, std::string_view key, std::string_view fallback) {
  const json* value = member(params, key);
  if (value == nullptr) return std::string(fallback);
  if (!value->is_string()) throw ParamError(ParamError::Kind::kWrongType, std::string(key), "a string");
  return value->get<std::string>();
}

std::string require_string(const json& params, std::string_view key) {
  const json* value = member(params, key);
  // The type is checked before emptiness, so a number reports kWrongType rather than missing. Only
  // an absent, null or empty string reports kMissing.
  if (value != nullptr && !value->is_string())
    throw ParamError(ParamError::Kind::kWrongType, std::string(key), "a non-empty string");
  if (value == nullptr || value->get_ref<const std::string&>().empty())
    throw ParamError(ParamError::Kind::kMissing, std::string(key), "a non-empty string");
  return value->get<std::string>();
}

std::vector<std::string> string_array_param(const json& params, std::string_view key) {
  const json* value = member(params, key);
  std::vector<std::string> out;
  if (value == nullptr) return out;
  if (!value->is_array())
    throw ParamError(ParamError::Kind::kWrongType, std::string(key), "an array of strings");
  // When an element is not a string, the throw discards the strings already copied, so a caller
  // never sees a partial list.
  out.reserve(value->size());
  for (const json& element : *value) {
    if (!element.is_string())
      throw ParamError(ParamError::Kind::kWrongType, std::string(key), "an array of strings");
    out.push_back(element.get<std::string>());
  }
  return out;
}

}  // namespace velq
