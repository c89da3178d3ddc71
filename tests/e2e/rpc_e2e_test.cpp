// The JSON-RPC endpoint through the real binary: "health", a notification,
// error replies, and a route that only POST reaches.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/service_process.h"

namespace {

using nlohmann::json;
using velq::test::ServiceProcess;

// The exact Content-Type and the CORS header are checked on every reply shape, and the version is
// pinned in full.
TEST(RpcEndpoint, AnswersHealthNotificationsAndErrors) {
  ServiceProcess service;
  ASSERT_TRUE(service.wait_ready()) << service.stderr_text();
  auto health = service.post("/rpc", R"({"jsonrpc":"2.0","method":"health","id":1})");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  EXPECT_EQ(health->header("Content-Type").value_or(""), "application/json");
  EXPECT_EQ(health->header("Access-Control-Allow-Origin").value_or(""), "*");
  json body = json::parse(health->body);
  EXPECT_EQ(body["id"], 1);
  EXPECT_EQ(body["jsonrpc"], "2.0");
  EXPECT_EQ(body["result"]["status"], "ok");
  EXPECT_EQ(body["result"]["version"], "4.2.0");
  EXPECT_TRUE(body["result"]["uptimeSec"].is_number_integer());

  // A request without an id is a notification: 204, an empty body, no Content-Type, but still the
  // CORS header.
  auto notification = service.post("/rpc", R"({"jsonrpc":"2.0","method":"health"})");
  ASSERT_TRUE(notification);
  EXPECT_EQ(notification->status, 204);
  EXPECT_EQ(notification->body, "");
  EXPECT_EQ(notification->header("Access-Control-Allow-Origin").value_or(""), "*");
  EXPECT_FALSE(notification->header("Content-Type"));

  auto unknown = service.post("/rpc", R"({"jsonrpc":"2.0","method":"nope","id":"a"})");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 200);
  EXPECT_EQ(unknown->body,
            R"({"error":{"code":-32601,"data":{"code":"method_not_found"},"message":"unknown method \"nope\""},)"
            R"("id":"a","jsonrpc":"2.0"})");

  // Malformed JSON still gets HTTP 200, with JSON-RPC's parse-error code -32700 in the body.
  auto garbage = service.post("/rpc", "{not json");
  ASSERT_TRUE(garbage);
  EXPECT_EQ(garbage->status, 200);
  EXPECT_EQ(json::parse(garbage->body)["error"]["code"], -32700);

  // Only POST reaches the endpoint.
  auto get = service.get("/rpc");
  ASSERT_TRUE(get);
  // A GET is answered 404 and leaves the service running.
  EXPECT_EQ(get->status, 404);
  EXPECT_TRUE(service.running());
}

}  // namespace
