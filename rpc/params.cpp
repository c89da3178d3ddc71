/*
 * Turns the shared parameter checks into DomainError "invalid_params" replies with messages the
 * client sees. require_string uses the velq check and rewrites its failure, and check_list_cap
 * bounds the size of array and object parameters.
 */
#include "rpc/params.h"

#include "common/json_params.h"
#include "rpc/domain_error.h"

namespace quillmere_rpc {

std::string require_string(const nlohmann::json& params, const std::string& name) {
  try {
    return velq::require_string(params, name);
  } catch (const velq::ParamError& e) {
    // Missing, empty and mistyped read the same to the client.
    throw DomainError("invalid_params", "params." + e.key() + " (non-empty string) is required");
  }
}

void check_list_cap(const nlohmann::json& params, const std::string& name, size_t cap) {
  if (!params.is_object()) return;
  auto it = params.find(name);
  // With cap 1000, an array of 1000 entries passes and one of 1001 throws; a string or number
  // passes whatever its length.
  if (it == params.end() || !(it->is_array() || it->is_object()) || it->size() <= cap) return;
  const std::string limit = std::to_string(cap);
  throw DomainError("invalid_params",
                    "params." + name + " holds more than " + limit + " entries (at most " + limit + " per call)");
}

}  // namespace quillmere_rpc
