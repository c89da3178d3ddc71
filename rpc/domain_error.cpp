/*
 * Maps a DomainError code name to its numeric JSON-RPC error code.
 */
#include "rpc/domain_error.h"

namespace quillmere_rpc {

int32_t rpc_code_for(const std::string& codeName) {
  if (codeName == "invalid_params") return kInvalidParamsCode;
  if (codeName == "method_not_found") return kMethodNotFoundCode;
  // Unknown names also land here, as -32603.
  return kInternalErrorCode;
}

}  // namespace quillmere_rpc
