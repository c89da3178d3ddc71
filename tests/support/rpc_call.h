#pragma once
// One JSON-RPC call to a service started by a test, for tests that only care
// about the result.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "support/service_process.h"

namespace velq::test {

// The result of one call; no answer or a JSON-RPC error fails the test and
// gives null.
inline nlohmann::json rpc_result(const ServiceProcess& service, const std::string& method,
                                 const nlohmann::json& params) {
  const nlohmann::json request = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", method}, {"params", params}};
  auto reply = service.post("/rpc", request.dump());
  if (!reply) {
    ADD_FAILURE() << method << ": no answer";
    return nullptr;
  }
  nlohmann::json body = nlohmann::json::parse(reply->body);
  if (!body.contains("result")) {
    ADD_FAILURE() << method << ": " << reply->body;
    return nullptr;
  }
  return body["result"];
}

}  // namespace velq::test
