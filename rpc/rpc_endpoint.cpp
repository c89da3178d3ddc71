/*
 * Handles one HTTP body as a JSON-RPC 2.0 request. It refuses over-deep bodies, parses, checks the
 * envelope, answers notifications with 204, and dispatches the method with its params object.
 * Every failure becomes an error reply with status 200. The catch clauses map client faults,
 * domain errors and index loading to their codes, and anything else to "core_error". The reply is
 * serialized strictly first, with a replacing fallback.
 */
#include "rpc/rpc_endpoint.h"

#include <exception>
#include <iostream>
#include <optional>

#include "common/json_util.h"
#include "library/start_up_load.h"
#include "rpc/domain_error.h"
#include "rpc/method_table.h"

namespace quillmere_rpc {
namespace {

using nlohmann::json;

// Only "jsonrpc" equal to "2.0" and a string "method" are needed here; "id" and "params" are
// checked later.
bool valid_envelope(const json& request) {
  if (!request.is_object()) return false;
  auto version = request.find("jsonrpc");
  if (version == request.end() || !version->is_string() || version->get_ref<const std::string&>() != "2.0")
    return false;
  auto method = request.find("method");
  return method != request.end() && method->is_string();
}

// Every JSON reply, error or not, goes out with status 200.
RpcHttpReply json_reply(const json& reply) { return {200, serialize_reply(reply), true}; }

json parse_error(const std::string& text) {
  // A parse error always carries a null id, since no id could be read.
  return rpc_error(nullptr, kParseErrorCode, "parse error: " + text, "invalid_params");
}

}  // namespace

json rpc_error(const json& id, int32_t code, const std::string& message, const std::string& dataCode) {
  return {{"error", {{"code", code}, {"data", {{"code", dataCode}}}, {"message", message}}},
          {"id", id},
          {"jsonrpc", "2.0"}};
}

std::string serialize_reply(const json& reply) {
  try {
    // The strict handler makes dump throw a type_error on invalid UTF-8 in a string; the fallback
    // below then serializes through velq::dump_json.
    return reply.dump(-1, ' ', false, json::error_handler_t::strict);
  } catch (const json::type_error& e) {
    std::cerr << "[rpc] response serialization failed (" << e.what() << "), retrying with replacements"
              << std::endl;
  }
  return velq::dump_json(reply);
}

RpcHttpReply handle_rpc_body(std::string_view body) {
  // Built once and shared by every call; it only forwards to the method table.
  static const Dispatcher kDispatch = [](const std::string& method, const json& params) {
    return dispatch(method, params);
  };
  return handle_rpc_body(body, kDispatch);
}

RpcHttpReply handle_rpc_body(std::string_view body, const Dispatcher& run) {
  // The id once the envelope is known valid; until then errors carry null.
  json id = nullptr;
  try {
    // Runs before parsing, so a body nested deeper than kMaxRequestNesting is refused without
    // being parsed.
    if (std::string refusal = velq::json_body_refusal(body, kMaxRequestNesting); !refusal.empty())
      return json_reply(parse_error(refusal));
    json request;
    try {
      request = json::parse(body);
    } catch (const json::out_of_range& e) {
      // A number beyond the range of a double: the body is not JSON we can
      // hold, which is the client's fault, not ours.
      return json_reply(parse_error(velq::without_last_read(e.what())));
    }
    if (!valid_envelope(request)) {
      // Even an invalid envelope echoes an object's id: {"id": 7} without "jsonrpc" gets its error
      // under id 7.
      json replyId = nullptr;
      if (request.is_object()) {
        if (auto it = request.find("id"); it != request.end()) replyId = *it;
      }
      return json_reply(rpc_error(replyId, kInvalidRequestCode, "invalid JSON-RPC 2.0 request", "invalid_params"));
    }
    if (auto it = request.find("id"); it != request.end()) id = *it;
    // An absent or null id is a notification: the method is not run and the reply has no body.
    if (id.is_null()) return {204, std::string(), false};

    // Absent params become this empty object, so every handler receives an object.
    static const json kNoParams = json::object();
    const json* params = &kNoParams;
    if (auto it = request.find("params"); it != request.end()) {
      if (!it->is_object()) throw DomainError("invalid_params", "params must be an object");
      params = &*it;
    }
    // The method is known to be a string, checked by valid_envelope.
    json result = run(request.at("method").get_ref<const std::string&>(), *params);
    return json_reply({{"id", id}, {"jsonrpc", "2.0"}, {"result", std::move(result)}});
  } catch (const json::parse_error& e) {
    // Catch clauses are tried in order, so the specific ones must stay above std::exception, which
    // would otherwise take them all.
    return json_reply(parse_error(velq::without_last_read(e.what())));
  } catch (const DomainError& e) {
    // The domain code picks the JSON-RPC code through rpc_code_for and is also sent as the data
    // code.
    return json_reply(rpc_error(id, rpc_code_for(e.code), e.what(), e.code));
  } catch (const velq::IndexStillLoading& e) {
    // Expected at start-up, and the client's cue to ask again: no internal
    // error.
    return json_reply(rpc_error(id, kInternalErrorCode, e.what(), kIndexLoadingCode));
  } catch (const std::exception& e) {
    // Only unexpected errors are logged to stderr; domain and loading errors are normal replies.
    std::cerr << "[rpc] internal error: " << e.what() << std::endl;
    return json_reply(rpc_error(id, kInternalErrorCode, e.what(), "core_error"));
  } catch (...) {
    std::cerr << "[rpc] internal error: unknown exception" << std::endl;
    // A thrown non-exception type still gets a reply, with a fixed message.
    return json_reply(rpc_error(id, kInternalErrorCode, "unknown exception", "core_error"));
  }
}

}  // namespace quillmere_rpc
