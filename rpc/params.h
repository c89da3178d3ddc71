#pragma once
// Parameters the methods share: required strings, and the caps on the lists
// a single call may carry.

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>

namespace quillmere_rpc {

// Ids (item ids, document ids) one call may name.
inline constexpr size_t kMaxIdsPerCall = 1000;
// Items (group items pushed for indexing) one call may carry.
inline constexpr size_t kMaxItemsPerCall = 10000;

// The parameter's value when it is a non-empty string; otherwise (absent,
// null, another type, empty) DomainError "invalid_params" with the message
// "params.<name> (non-empty string) is required".
std::string require_string(const nlohmann::json& params, const std::string& name);

// DomainError "invalid_params" "params.<name> holds more than <cap> entries
// (at most <cap> per call)" when the parameter is an array or object longer
// than cap; anything else passes (the method checks the type itself).
void check_list_cap(const nlohmann::json& params, const std::string& name, size_t cap);

}  // namespace quillmere_rpc
