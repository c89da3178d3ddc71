#pragma once
// The JSON-RPC 2.0 envelope of POST "/rpc", apart from HTTP: one request
// body in, the status and body to send out.
//
// A request is an object with "jsonrpc" equal to the string "2.0" and a
// string "method"; batches (arrays) are not supported. A request whose "id"
// is absent or null is a notification: answered 204 without a body, and not
// run. "params", when present, must be an object.
//
// Replies, keys in ascending byte order, compact, sent with status 200:
//   {"id": id, "jsonrpc": "2.0", "result": result}
//   {"error": {"code": n, "data": {"code": code name}, "message": text},
//    "id": id, "jsonrpc": "2.0"}
// Failures, in the order they are tried:
//   - body not JSON (or a JSON parse error escaping a method, a number out
//     of the range of a double, a body nested deeper than kMaxRequestNesting
//     or holding more than kMaxRequestJsonValues values): -32700
//     "parse error: <text>", id null, data code "invalid_params"; the text
//     names the kind of error and never quotes the body;
//   - not a valid request: -32600 "invalid JSON-RPC 2.0 request", the id
//     when the object has one (null otherwise), data code "invalid_params";
//   - DomainError: its code (rpc_code_for), its text and its code name;
//   - any other exception: -32603 with its text ("unknown exception" when it
//     has none) and the data code "core_error", and one line
//     "[rpc] internal error: <text>" on standard error.
// A reply that holds invalid UTF-8 (page text cut from documents) is sent
// with U+FFFD in place of each bad sequence, after one line on standard
// error.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace quillmere_rpc {

// Deepest nesting of arrays and objects a request may have. Far above what
// any method takes, far below what a thread's stack survives.
inline constexpr size_t kMaxRequestNesting = 512;

struct RpcHttpReply {
  int status = 200;   // 204 for a notification
  std::string body;   // empty for a notification
  bool json = true;   // false: no body and no content type
};

// Runs a method: dispatch (method_table.h) in the service; tests give their
// own to reach every failure path.
using Dispatcher = std::function<nlohmann::json(const std::string& method, const nlohmann::json& params)>;

RpcHttpReply handle_rpc_body(std::string_view body);
RpcHttpReply handle_rpc_body(std::string_view body, const Dispatcher& run);

nlohmann::json rpc_error(const nlohmann::json& id, int32_t code, const std::string& message,
                         const std::string& dataCode);

// Strict first; on invalid UTF-8 one line on standard error, then again
// with replacements.
std::string serialize_reply(const nlohmann::json& reply);

}  // namespace quillmere_rpc
