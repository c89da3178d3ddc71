/*
 * Reads one named member of an item or record through a shared finder that gives null for a
 * non-object or a missing member. The group readers check the member's type and fall back to null,
 * [] or "" when it does not match. The record readers fall back only when the member is absent,
 * and let nlohmann's get throw when its type is wrong.
 */
#include "rpc/item_fields.h"

namespace quillmere_rpc {
namespace {

// The pointer points into object, so it is only good while the caller's object lives; every reader
// below copies the value before returning.
const nlohmann::json* member(const nlohmann::json& object, const char* name) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

}  // namespace

nlohmann::json string_or_null(const nlohmann::json& item, const char* name) {
  const nlohmann::json* value = member(item, name);
  return value != nullptr && value->is_string() ? *value : nlohmann::json();
}

nlohmann::json array_or_empty(const nlohmann::json& item, const char* name) {
  const nlohmann::json* value = member(item, name);
  return value != nullptr && value->is_array() ? *value : nlohmann::json::array();
}

std::string string_or_empty(const nlohmann::json& item, const char* name) {
  const nlohmann::json* value = member(item, name);
  return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

std::string record_string(const nlohmann::json& record, const char* name) {
  const nlohmann::json* value = member(record, name);
  // For example {"title": 5} throws a type_error here, while string_or_empty would turn the same
  // member into "".
  return value == nullptr ? std::string() : value->get<std::string>();
}

nlohmann::json record_array(const nlohmann::json& record, const char* name) {
  const nlohmann::json* value = member(record, name);
  return value == nullptr ? nlohmann::json::array() : *value;
}

int64_t record_integer(const nlohmann::json& record, const char* name) {
  const nlohmann::json* value = member(record, name);
  // A floating value such as 12.7 is converted by get rather than rejected; only non-numbers
  // throw.
  return value == nullptr ? 0 : value->get<int64_t>();
}

}  // namespace quillmere_rpc
