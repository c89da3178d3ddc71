// The service's routes, request checks and connection handling, end to end
// against the real binary.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "support/raw_http.h"
#include "support/service_process.h"

namespace {

using velq::test::http_request;
using velq::test::RawHttpConnection;
using velq::test::ServiceOptions;
using velq::test::ServiceProcess;

// Uses EXPECT rather than ASSERT, so a service that never becomes ready is still returned and the
// caller's own checks report what followed.
std::unique_ptr<ServiceProcess> start_service(ServiceOptions options = {}) {
  auto service = std::make_unique<ServiceProcess>(std::move(options));
  EXPECT_TRUE(service->wait_ready()) << service->stderr_text();
  return service;
}

// One request on a fresh connection.
std::optional<velq::test::RawResponse> ask(int port, const std::string& request) {
  RawHttpConnection conn(port);
  conn.send(request);
  return conn.read_response();
}

// /ping answers POST with a fixed JSON body and CORS headers that allow five methods.
TEST(ServiceRoutes, PingReportsStatusVersionDeviceIdAndDocumentCount) {
  auto service = start_service();
  auto res = service->post("/ping", "{\"ignored\":true}", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->header("Content-Type").value_or(""), "application/json");
  EXPECT_EQ(res->header("Access-Control-Allow-Origin").value_or(""), "*");
  EXPECT_EQ(res->header("Access-Control-Allow-Methods").value_or(""), "GET, POST, OPTIONS, PUT, DELETE");
  auto body = nlohmann::json::parse(res->body);
  EXPECT_EQ(body["Active"], true);
  EXPECT_EQ(body["Code"], 200);
  EXPECT_EQ(body["Message"], "Success!");
  EXPECT_EQ(body["Version"], "v1.5.0");
  // A fresh data root has nothing indexed, so the count is 0.
  EXPECT_EQ(body["TotalIndexedDocs"], 0);
  std::string device = body["DeviceId"];
  // DeviceId is either the literal "unknown-windows" or exactly 64 lowercase hex digits.
  EXPECT_TRUE(device == "unknown-windows" || std::regex_match(device, std::regex("[0-9a-f]{64}"))) << device;
  // Compact, keys in ascending byte order.
  EXPECT_TRUE(res->body.starts_with("{\"Active\":true,\"Code\":200,\"DeviceId\":")) << res->body;
  EXPECT_NE(res->body.find("\"Message\":\"Success!\",\"TotalIndexedDocs\":0,\"Version\":\"v1.5.0\"}"),
            std::string::npos)
      << res->body;
}

TEST(ServiceRoutes, PreflightTestCurrentModelAndNotFound) {
  auto service = start_service();
  int port = service->port();
  const std::string host = "Host: 127.0.0.1";

  // A preflight to any path, even one with no route, gets 204 with an empty body. Its
  // allowed-methods list is narrower than the one /ping sends.
  auto pre = ask(port, http_request("OPTIONS", "/no/such/route", {host, "Origin: moz-extension://abc"}));
  ASSERT_TRUE(pre);
  EXPECT_EQ(pre->status, 204);
  EXPECT_EQ(pre->header("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(pre->header("Access-Control-Allow-Methods"), "POST, GET, OPTIONS");
  EXPECT_EQ(pre->header("Access-Control-Allow-Headers"), "Content-Type, Authorization");
  EXPECT_EQ(pre->body, "");

  // The query string does not stop the path from matching.
  auto model = ask(port, http_request("GET", "/getCurrentModel?x=1", {host}));
  ASSERT_TRUE(model);
  EXPECT_EQ(model->status, 200);
  EXPECT_EQ(model->body, "Hello, World!");
  EXPECT_EQ(model->header("Content-Type"), "text/plain");
  EXPECT_FALSE(model->has_header("Access-Control-Allow-Origin"));  // only the preflight and /ping add CORS

  struct TestCase {
    const char* target;
    int code;
    const char* message;
  } tests[] = {{"/test?v1=&v2=", 200, "Success"},
               {"/test?v2=b&v1=a", 200, "Success"},
               {"/test?v1=a", 201, "Parameters error!"},
               {"/test", 201, "Parameters error!"}};
  for (const auto& t : tests) {
    auto res = ask(port, http_request("GET", t.target, {host}));
    ASSERT_TRUE(res) << t.target;
    EXPECT_EQ(res->status, 200) << t.target;
    EXPECT_EQ(res->body, nlohmann::json({{"Code", t.code}, {"Message", t.message}}).dump()) << t.target;
  }

  struct NotFound {
    const char* method;
    const char* path;
  } missing[] = {{"GET", "/ping"}, {"HEAD", "/test"}, {"HEAD", "/ping"}, {"POST", "/test"},
                 {"POST", "/no/such/route"}, {"GET", "/"}, {"PUT", "/ping"}, {"DELETE", "/ping"}};
  for (const auto& m : missing) {
    auto res = ask(port, http_request(m.method, m.path, {host, "Content-Length: 0"}, "", false));
    ASSERT_TRUE(res) << m.method << ' ' << m.path;
    EXPECT_EQ(res->status, 404) << m.method << ' ' << m.path;
    EXPECT_EQ(res->body, "") << m.method << ' ' << m.path;
  }
}

TEST(ServiceRoutes, KeepAliveReusesOneConnection) {
  auto service = start_service();
  RawHttpConnection conn(service->port());
  // All four requests go over the same connection. /ping is the only one sent as POST, because GET
  // /ping is a 404.
  for (const char* path : {"/ping", "/test?v1=1&v2=2", "/getCurrentModel", "/ping"}) {
    bool post = std::string(path) == "/ping";
    ASSERT_TRUE(conn.send(http_request(post ? "POST" : "GET", path, {"Host: localhost"})));
    auto res = conn.read_response();
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 200) << path;
    // Every reply on a kept-alive connection carries "timeout=5, max=100" and no Connection
    // header.
    EXPECT_EQ(res->header("Keep-Alive"), "timeout=5, max=100") << path;
    EXPECT_FALSE(res->has_header("Connection")) << path;
  }
}

TEST(Security, HostAndOriginChecks) {
  ServiceOptions options;
  options.env = {{"QUILLMERE_ALLOWED_HOSTS", "nas.lan"}, {"QUILLMERE_ALLOWED_ORIGINS", "https://notes.example.com"}};
  auto service = start_service(options);
  int port = service->port();
  std::string p = std::to_string(port);
  struct Case {
    std::vector<std::string> headers;
    int status;
  } cases[] = {
      {{"Host: 127.0.0.1:" + p}, 200},
      {{"Host: localhost:" + p}, 200},
      {{"Host: [::1]:" + p}, 200},
      {{"Host: 192.168.1.5:" + p}, 200},  // LAN clients reach a service on all interfaces by address
      {{"Host: nas.lan:" + p}, 200},
      {{"Host: evil.example:" + p}, 403},  // DNS rebinding
      {{"Host: localhost.evil.example"}, 403},
      {{"Host: localhost", "Origin: http://evil.example"}, 403},
      {{"Host: localhost", "Origin: http://localhost:3000"}, 200},
      {{"Host: localhost", "Origin: moz-extension://4b1c"}, 200},
      {{"Host: localhost", "Origin: null"}, 403},  // any web page can send it
      {{"Host: localhost", "Sec-Fetch-Site: cross-site"}, 403},
      {{"Host: localhost", "Origin: https://notes.example.com"}, 200},
  };
  for (const auto& c : cases) {
    RawHttpConnection conn(port);
    // The request is written by hand, so each case sends exactly its listed headers plus a
    // two-byte "{}" body.
    std::string request = "POST /ping HTTP/1.1\r\n";
    for (const auto& h : c.headers) request += h + "\r\n";
    request += "Content-Length: 2\r\n\r\n{}";
    conn.send(request);
    auto res = conn.read_response();
    // A missing reply is labelled by the first header and a wrong status by the last, which is the
    // one that varies in the Origin cases.
    ASSERT_TRUE(res) << c.headers[0];
    EXPECT_EQ(res->status, c.status) << c.headers.back();
  }
}

TEST(Security, ListensOnLoopbackOnlyByDefault) {
  auto service = start_service();
  // 127.0.0.2 is this machine too, but not the address the service bound.
  EXPECT_THROW(RawHttpConnection(service->port(), "127.0.0.2"), std::runtime_error);
  EXPECT_NO_THROW(RawHttpConnection(service->port(), "127.0.0.1"));
  EXPECT_EQ(service->stderr_text().find("Warning"), std::string::npos);
}

TEST(Security, AllInterfacesOnRequestWithAWarning) {
  ServiceOptions options;
  options.env = {{"QUILLMERE_HTTP_HOST", "0.0.0.0"}};
  auto service = start_service(options);
  auto res = ask(service->port(), http_request("POST", "/ping", {"Host: 127.0.0.2"}, "{}"));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_TRUE(service->wait_for_stderr("Warning: listening on 0.0.0.0:" + std::to_string(service->port())));
}

// The cap is inclusive: with a limit of 1000, a 1000-byte body gets 200 and 1001 bytes get 413.
TEST(Security, RequestBodiesAreCapped) {
  ServiceOptions options;
  options.env = {{"QUILLMERE_MAX_BODY_BYTES", "1000"}};
  auto service = start_service(options);
  auto big = service->post("/ping", std::string(1001, ' '), "application/json");
  ASSERT_TRUE(big);
  EXPECT_EQ(big->status, 413);
  auto fits = service->post("/ping", std::string(1000, ' '), "application/json");
  ASSERT_TRUE(fits);
  EXPECT_EQ(fits->status, 200);
}

}  // namespace
