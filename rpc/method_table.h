#pragma once
// The method table: method name (byte-wise, case-sensitive) -> handler. A
// handler takes the request's params (always an object) and returns the
// result. Built once, on first use, and only read afterwards.

#include <map>
#include <nlohmann/json.hpp>
#include <string>

namespace quillmere_rpc {

using MethodHandler = nlohmann::json (*)(const nlohmann::json& params);
using MethodTable = std::map<std::string, MethodHandler>;

const MethodTable& handlers();

// Runs the named method. An unknown name throws DomainError
// "method_not_found" with the message: unknown method "<name>".
nlohmann::json dispatch(const std::string& method, const nlohmann::json& params);

}  // namespace quillmere_rpc
