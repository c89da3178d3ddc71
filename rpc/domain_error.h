#pragma once
// The exception of the JSON-RPC methods: every expected failure of a method
// or of its helpers is thrown as a DomainError with a code name, which the
// endpoint turns into a JSON-RPC error object.
//
// Code names and their JSON-RPC codes:
//   "invalid_params"   -32602  missing or malformed parameter, params not an
//                              object, a method applied to the wrong source
//   "method_not_found" -32601  a method name the table does not hold
//   "item_not_found"   -32603  unknown item or document id
//   "source_unknown"   -32603  unknown source name, or no vault configured
//   "no_attachment"    -32603  a known item without readable text
//   "store_full"       -32603  a group push that would take the group's
//                              store file past its size bound
//   "index_loading"    -32603  the start-up load of an index the method
//                              reads had not ended within the wait
//                              (velq::IndexStillLoading)
//   "core_error"       -32603  never thrown; the data code of every other
//                              exception

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

namespace quillmere_rpc {

class DomainError : public std::runtime_error {
 public:
  DomainError(std::string code, const std::string& message)
      : std::runtime_error(message), code(std::move(code)) {}

  std::string code;
};

inline constexpr int32_t kParseErrorCode = -32700;
inline constexpr int32_t kInvalidRequestCode = -32600;
inline constexpr int32_t kMethodNotFoundCode = -32601;
inline constexpr int32_t kInvalidParamsCode = -32602;
inline constexpr int32_t kInternalErrorCode = -32603;
inline constexpr const char* kIndexLoadingCode = "index_loading";

// -32602 for "invalid_params", -32601 for "method_not_found", -32603 for
// every other name.
int32_t rpc_code_for(const std::string& codeName);

}  // namespace quillmere_rpc
