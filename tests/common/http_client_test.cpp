/*
 * Tests HttpClient::send against in-process fake HTTP and HTTPS servers and a raw TCP listener.
 * The tests cover request shape, status and transport errors, redirect limits, reply caps counted
 * after decoding, timeouts, cancellation, proxy bypass, environment config and certificate trust.
 * Each test builds an OutboundRequest with get(), adjusts its limits or headers, sends it, then
 * checks the HttpErrorKind, the reply and what the fake server recorded. Error texts are searched
 * for kSecret and reply text, so no key, header value, body or query may leak into a message.
 * HttpsTest adds a test CA whose certificate file makes its server trusted.
 */
#include "common/http_client.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>

#include "platform/tcp_listener.h"
#include "support/fake_http_server.h"
#include "support/http_error_print.h"
#include "support/raw_http.h"
#include "support/temp_dir.h"
#include "support/test_certs.h"
#include "support/wait.h"

namespace {

using namespace std::chrono_literals;
using velq::HttpClient;
using velq::HttpClientConfig;
using velq::HttpErrorKind;
using velq::OutboundRequest;
using velq::test::FakeHttpServer;
using velq::test::FakeReply;
using velq::test::FakeTls;
using velq::test::TempDir;
using velq::test::TestCertificateAuthority;

// Placed in headers, queries and bodies so expect_clean_message can search error texts for it.
const std::string kSecret = "sk-SECRET-0123456789";

OutboundRequest get(const std::string& url) {
  OutboundRequest r;
  r.url = url;
  // Short connect and total limits stop a broken test from waiting long; tests override them where
  // a timeout is the subject.
  r.limits.connect_timeout = 5s;
  r.limits.total_timeout = 10s;
  return r;
}

// Defaults to 302; callers pass 301 or 307 to vary the chain.
FakeReply redirect_to(const std::string& location, int status = 302) {
  FakeReply r;
  r.status = status;
  r.headers = {{"Location", location}};
  return r;
}

FakeReply body_reply(std::string body) {
  FakeReply r;
  r.body = std::move(body);
  return r;
}

// An error text must never carry a key, a header value, a body or a query.
void expect_clean_message(const velq::HttpError& error) {
  const std::string text = error.message();
  EXPECT_EQ(text.find(kSecret), std::string::npos) << text;
  // Tests put "reply-body" in reply and request bodies, so finding it means a body reached the
  // message.
  EXPECT_EQ(text.find("reply-body"), std::string::npos) << text;
}

TEST(HttpClient, PostCarriesMethodHeadersAndBodyAndReadsTheReply) {
  FakeHttpServer server;
  server.handle("/v1/chat", [](const velq::test::FakeRequest& req) {
    FakeReply r;
    r.headers = {{"Content-Type", "application/json"}, {"X-Echo", req.header("x-api-key")}};
    r.body = "{\"got\":" + std::to_string(req.body.size()) + "}";
    return r;
  });
  HttpClient client;
  OutboundRequest req = get(server.url("/v1/chat?mode=1"));
  req.method = "POST";
  req.headers = {{"Content-Type", "application/json"}, {"x-api-key", kSecret}};
  req.body = std::string(100000, 'a');  // large enough to tempt an Expect: 100-continue
  const auto result = client.send(req);
  ASSERT_TRUE(result.ok()) << result.error.message();
  EXPECT_EQ(result.response.status, 200);
  EXPECT_EQ(result.response.body, "{\"got\":100000}");
  // Header lookup ignores the case of the name, and a missing header tests false.
  EXPECT_EQ(result.response.header("content-TYPE"), "application/json");
  EXPECT_EQ(result.response.header("x-echo"), kSecret);
  EXPECT_FALSE(result.response.header("x-missing"));

  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/v1/chat?mode=1");
  EXPECT_EQ(seen[0].body.size(), 100000u);
  // No Expect header was sent, so the large body went out without waiting for a 100 Continue.
  EXPECT_EQ(seen[0].header("expect"), "");
}

TEST(HttpClient, StatusOutsideSuccessIsAnErrorWithTheReplyKeptApart) {
  FakeHttpServer server;
  for (int status : {404, 500}) {
    FakeReply r;
    r.status = status;
    r.body = "reply-body with " + kSecret;
    server.reply("/s" + std::to_string(status), r);
  }
  HttpClient client;
  for (int status : {404, 500}) {
    // The key goes in both the query and an Authorization header; the message must still name the
    // status and the host but contain neither.
    OutboundRequest req = get(server.url("/s" + std::to_string(status) + "?key=" + kSecret));
    req.headers = {{"Authorization", "Bearer " + kSecret}};
    const auto result = client.send(req);
    ASSERT_EQ(result.error.kind, HttpErrorKind::http_status);
    EXPECT_EQ(result.error.status, status);
    // The error reply stays in result.response with its status and body for the caller.
    EXPECT_EQ(result.response.status, status);
    EXPECT_NE(result.response.body.find("reply-body"), std::string::npos);
    EXPECT_NE(result.error.message().find(std::to_string(status)), std::string::npos);
    EXPECT_NE(result.error.message().find("127.0.0.1"), std::string::npos);
    expect_clean_message(result.error);
  }
}

TEST(HttpClient, FailuresBeforeAnyReplyNameTheirKind) {
  // A free loopback port with nothing listening gives a refused connection.
  const int closed_port = velq::test::free_loopback_port();
  struct Case {
    std::string url;
    HttpErrorKind kind;
  };
  // A .invalid host cannot resolve, the free port refuses, and non-HTTP schemes and text that is
  // not a URL are refused as invalid_request.
  const Case cases[] = {
      {"http://no-such-host.invalid/x?key=" + kSecret, HttpErrorKind::resolve},
      {"http://127.0.0.1:" + std::to_string(closed_port) + "/x?key=" + kSecret, HttpErrorKind::connect},
      {"ftp://127.0.0.1/x", HttpErrorKind::invalid_request},
      {"file:///etc/passwd", HttpErrorKind::invalid_request},
      {"not a url " + kSecret, HttpErrorKind::invalid_request},
  };
  HttpClient client;
  for (const auto& c : cases) {
    OutboundRequest req = get(c.url);
    req.headers = {{"Authorization", "Bearer " + kSecret}};
    req.body = "reply-body";
    const auto result = client.send(req);
    EXPECT_EQ(result.error.kind, c.kind) << c.url << ": " << result.error.message();
    expect_clean_message(result.error);
  }
}

TEST(HttpClient, HeaderWithLineBreakIsRefusedBeforeSending) {
  FakeHttpServer server;
  server.reply("/x", body_reply("ok"));
  HttpClient client;
  OutboundRequest req = get(server.url("/x"));
  // A CR LF in a value would start a new header line; send refuses it, and the server's count of 0
  // shows nothing was sent.
  req.headers = {{"X-Key", "a\r\nX-Injected: 1"}};
  EXPECT_EQ(client.send(req).error.kind, HttpErrorKind::invalid_request);
  EXPECT_EQ(server.request_count("/x"), 0u);
}

TEST(HttpClient, FollowsRedirectChainsUpToTheLimit) {
  FakeHttpServer server;
  // The chain takes three hops, a relative Location, an absolute 301 and a 307, so a limit of 2
  // stops it with a redirect error.
  server.reply("/a", redirect_to("/b"));
  server.reply("/b", redirect_to(server.url("/c"), 301));
  server.reply("/c", redirect_to("/end", 307));
  server.reply("/end", body_reply("arrived"));
  HttpClient client;

  OutboundRequest req = get(server.url("/a"));
  auto result = client.send(req);
  ASSERT_TRUE(result.ok()) << result.error.message();
  EXPECT_EQ(result.response.body, "arrived");

  req.limits.max_redirects = 2;
  result = client.send(req);
  EXPECT_EQ(result.error.kind, HttpErrorKind::redirect);

  // No redirects allowed: the redirect itself is the reply.
  req.limits.max_redirects = 0;
  result = client.send(req);
  EXPECT_EQ(result.error.kind, HttpErrorKind::http_status);
  // With no hops allowed, the 302 comes back as an http_status error whose Location header can
  // still be read.
  EXPECT_EQ(result.response.status, 302);
  EXPECT_EQ(result.response.header("location"), "/b");
}

TEST(HttpClient, ReplyOverTheCapIsRefusedWithOrWithoutAnnouncedLength) {
  FakeHttpServer server;
  FakeReply announced = body_reply(std::string(5000, 'x'));
  FakeReply chunked = announced;
  chunked.chunked = true;
  server.reply("/announced", announced);
  server.reply("/chunked", chunked);
  server.reply("/exact", body_reply(std::string(1000, 'y')));
  HttpClient client;
  struct Case {
    std::string path;
    HttpErrorKind kind;
  };
  // 5000 bytes exceed the 1000-byte cap whether the length is announced or chunked, while exactly
  // 1000 pass; in no case may the kept body exceed the cap.
  for (const Case& c : {Case{"/announced", HttpErrorKind::too_large}, Case{"/chunked", HttpErrorKind::too_large},
                        Case{"/exact", HttpErrorKind::none}}) {
    OutboundRequest req = get(server.url(c.path));
    req.limits.max_reply_bytes = 1000;
    const auto result = client.send(req);
    EXPECT_EQ(result.error.kind, c.kind) << c.path << ": " << result.error.message();
    EXPECT_LE(result.response.body.size(), 1000u);
  }
}

TEST(HttpClient, CompressedReplyIsCappedAfterDecoding) {
  // 100 KB of zeros compress to a few bytes: the cap must count what the
  // caller receives, not what crossed the wire.
  const std::string plain(100000, '\0');
  std::string packed(ZSTD_compressBound(plain.size()), '\0');
  // ZSTD_compress fills a buffer sized by ZSTD_compressBound and returns the length used, to which
  // packed is shrunk.
  packed.resize(ZSTD_compress(packed.data(), packed.size(), plain.data(), plain.size(), 3));
  ASSERT_LT(packed.size(), 1000u);
  FakeHttpServer server;
  FakeReply r = body_reply(packed);
  r.headers = {{"Content-Encoding", "zstd"}};
  server.reply("/z", r);
  HttpClient client;
  OutboundRequest req = get(server.url("/z"));
  auto result = client.send(req);
  ASSERT_TRUE(result.ok()) << result.error.message();
  EXPECT_EQ(result.response.body, plain);
  req.limits.max_reply_bytes = 50000;
  // 50000 is far above the packed size but below the 100000 decoded bytes, so only a cap on
  // decoded bytes can trip here.
  EXPECT_EQ(client.send(req).error.kind, HttpErrorKind::too_large);
}

TEST(HttpClient, StalledReplyTimesOut) {
  FakeHttpServer server;
  FakeReply stall = body_reply(std::string(1000, 's'));
  // The server sends 10 bytes and then goes silent.
  stall.stall_after = 10;
  server.reply("/stall", stall);
  HttpClient client;

  // The total deadline, and the low-speed floor when there is none.
  OutboundRequest total = get(server.url("/stall"));
  // Three requests each rely on one limit: a 300 ms total deadline; with total at 0, a floor of
  // 100 bytes per second over 1 s; and with the floor at 0 too, a 500 ms read timeout.
  total.limits.total_timeout = 300ms;
  OutboundRequest slow = get(server.url("/stall"));
  slow.limits.total_timeout = 0ms;
  slow.limits.low_speed_bytes = 100;
  slow.limits.low_speed_time = 1s;
  OutboundRequest silent = get(server.url("/stall"));
  silent.limits.total_timeout = 0ms;
  silent.limits.low_speed_bytes = 0;
  silent.limits.read_timeout = 500ms;
  for (const OutboundRequest& req : {total, slow, silent}) {
    const auto start = std::chrono::steady_clock::now();
    const auto result = client.send(req);
    EXPECT_EQ(result.error.kind, HttpErrorKind::timeout) << result.error.message();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);
  }
}

TEST(HttpClient, RequestBodyThatCannotBeSentInTimeTimesOut) {
  // Connections wait in the backlog and are never read: the body fills the
  // socket buffers and stops.
  auto listener = velq::platform::open_tcp_listener("127.0.0.1", 0);
  ASSERT_TRUE(listener.fd.valid()) << listener.error;
  HttpClient client;
  OutboundRequest post = get("http://127.0.0.1:" + std::to_string(listener.port) + "/upload");
  post.method = "POST";
  // 64 MiB is far more than the socket buffers can hold, so sending stalls and only the 1 s send
  // timeout ends it.
  post.body.assign(64u << 20, 'b');
  post.limits.total_timeout = 0ms;
  post.limits.low_speed_bytes = 0;
  post.limits.send_timeout = 1s;
  const auto start = std::chrono::steady_clock::now();
  const auto result = client.send(post);
  EXPECT_EQ(result.error.kind, HttpErrorKind::timeout) << result.error.message();
  // The detail text is matched exactly to tell a send timeout from a reply timeout.
  EXPECT_EQ(result.error.detail, "sending the request took too long");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST(HttpClient, CancelFromAnotherThreadEndsAStalledTransfer) {
  FakeHttpServer server;
  FakeReply stall = body_reply(std::string(1000, 's'));
  stall.stall_after = 10;
  server.reply("/stall", stall);
  HttpClient client;
  std::atomic<bool> cancel{false};
  OutboundRequest req = get(server.url("/stall"));
  req.limits.total_timeout = 60s;
  req.cancel = &cancel;
  std::thread canceller([&] {
    // Cancelling only after the server has counted the request makes it land mid-transfer, during
    // the stall.
    velq::test::wait_until([&] { return server.request_count("/stall") > 0; });
    cancel = true;
  });
  const auto start = std::chrono::steady_clock::now();
  const auto result = client.send(req);
  canceller.join();
  EXPECT_EQ(result.error.kind, HttpErrorKind::cancelled) << result.error.message();
  // Returning within 10 s, against a 60 s total timeout, shows the cancel flag ended the wait.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST(HttpClient, ProxyServesOtherHostsButNeverLoopback) {
  FakeHttpServer proxy;
  // The proxy is registered under the full URL, since a proxied request names the whole URL as its
  // target.
  proxy.reply("http://models.invalid/list", body_reply("via proxy"));
  FakeHttpServer direct;
  direct.reply("/local", body_reply("direct"));

  HttpClientConfig config;
  // An empty path gives the proxy's base URL.
  config.proxy = proxy.url("");
  HttpClient client(config);
  auto result = client.send(get("http://models.invalid/list"));
  ASSERT_TRUE(result.ok()) << result.error.message();
  EXPECT_EQ(result.response.body, "via proxy");

  const std::string port = std::to_string(direct.port());
  // Loopback names must go direct even with a proxy set, and the proxy's single recorded request
  // confirms none of them went through it.
  for (const std::string host : {"127.0.0.1", "localhost", "[::1]"}) {
    const auto local = client.send(get("http://" + host + ":" + port + "/local"));
    if (host == "[::1]" && local.error.kind == HttpErrorKind::connect) continue;  // fake listens on IPv4 only
    ASSERT_TRUE(local.ok()) << host << ": " << local.error.message();
    EXPECT_EQ(local.response.body, "direct");
  }
  EXPECT_EQ(proxy.requests().size(), 1u);

  // The user's own exclusions still hold next to ours.
  config.no_proxy = "models.invalid";
  HttpClient excluding(config);
  // With models.invalid excluded the client goes direct, cannot resolve the .invalid name, and the
  // proxy still counts one request.
  EXPECT_EQ(excluding.send(get("http://models.invalid/list")).error.kind, HttpErrorKind::resolve);
  EXPECT_EQ(proxy.requests().size(), 1u);
}

TEST(HttpClient, ConfigFromEnvironment) {
  using Env = std::map<std::string, std::string>;
  struct Case {
    Env env;
    std::string ca_file;
    std::string no_proxy;
  };
  // The CA-file variable is copied into ca_file; no_proxy and NO_PROXY are each read, and the
  // lower-case one wins when both are set.
  const Case cases[] = {
      {{}, "", ""},
      {{{"QUILLMERE_CA_FILE", "/etc/extra.pem"}, {"no_proxy", "corp.example"}}, "/etc/extra.pem", "corp.example"},
      {{{"NO_PROXY", "upper.example"}}, "", "upper.example"},
      {{{"no_proxy", "lower.example"}, {"NO_PROXY", "upper.example"}}, "", "lower.example"},
  };
  for (const auto& c : cases) {
    // The lookup returns no value for unset names, as an absent variable would.
    const auto config = velq::http_client_config_from_env([&](const std::string& name) -> std::optional<std::string> {
      auto it = c.env.find(name);
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    });
    EXPECT_EQ(config.ca_file, c.ca_file);
    EXPECT_EQ(config.no_proxy, c.no_proxy);
    // No case sets proxy from these variables.
    EXPECT_FALSE(config.proxy);
  }
}

// HTTPS against a CA made for the test.
class HttpsTest : public ::testing::Test {
 protected:
  HttpsTest()
      : server_cert_(ca_.issue_server_certificate({"localhost"}, {"127.0.0.1"})),
        server_(FakeTls{server_cert_.cert_pem, server_cert_.key_pem}) {
    velq::test::write_file(dir_ / "ca.pem", ca_.cert_pem());
    server_.reply("/hello", body_reply("secure hello"));
  }
  HttpClientConfig trusting() const {
    HttpClientConfig c;
    c.ca_file = (dir_ / "ca.pem").string();
    return c;
  }

  TempDir dir_;
  TestCertificateAuthority ca_;
  velq::test::PemKeyPair server_cert_;
  FakeHttpServer server_;
};

TEST_F(HttpsTest, TrustedThroughTheCaFileAndRefusedWithoutIt) {
  HttpClient trusting_client(trusting());
  // An empty ca_file_problem means the CA file loaded.
  EXPECT_EQ(trusting_client.ca_file_problem(), "");
  for (const std::string host : {"127.0.0.1", "localhost"}) {
    const auto result =
        trusting_client.send(get("https://" + host + ":" + std::to_string(server_.port()) + "/hello"));
    ASSERT_TRUE(result.ok()) << host << ": " << result.error.message();
    EXPECT_EQ(result.response.body, "secure hello");
  }

  HttpClient system_only;
  // The default client lacks the test CA, so the handshake fails as tls.
  EXPECT_EQ(system_only.send(get(server_.url("/hello"))).error.kind, HttpErrorKind::tls);

  TestCertificateAuthority other("Other CA");
  velq::test::write_file(dir_ / "other.pem", other.cert_pem());
  HttpClientConfig wrong;
  wrong.ca_file = (dir_ / "other.pem").string();
  // A certificate from an unrelated CA does not make the server trusted.
  EXPECT_EQ(HttpClient(wrong).send(get(server_.url("/hello"))).error.kind, HttpErrorKind::tls);
}

TEST_F(HttpsTest, CaFileAddsToTheSystemStoreAndNeverReplacesIt) {
  // A stand-in for the system store, so that a server signed by a "public"
  // CA can be reached at all.
  TestCertificateAuthority public_ca("Stand-in Public CA");
  velq::test::write_file(dir_ / "system.pem", public_ca.cert_pem());
  const auto public_cert = public_ca.issue_server_certificate({"localhost"}, {"127.0.0.1"});
  FakeHttpServer public_server(FakeTls{public_cert.cert_pem, public_cert.key_pem});
  public_server.reply("/hello", body_reply("public hello"));

  HttpClientConfig both = trusting();
  // system_ca_bundle names the file holding public_ca, so both clients trust the public server;
  // only the one also given ca_file reaches the private one, showing ca_file adds trust.
  both.system_ca_bundle = (dir_ / "system.pem").string();
  HttpClientConfig system_only;
  system_only.system_ca_bundle = both.system_ca_bundle;
  struct Case {
    HttpClientConfig config;
    bool reaches_public;
    bool reaches_private;
  };
  for (const auto& c : {Case{both, true, true}, Case{system_only, true, false}}) {
    HttpClient client(c.config);
    const auto pub = client.send(get(public_server.url("/hello")));
    const auto priv = client.send(get(server_.url("/hello")));
    EXPECT_EQ(pub.ok(), c.reaches_public) << pub.error.message();
    EXPECT_EQ(priv.ok(), c.reaches_private) << priv.error.message();
    if (!c.reaches_private) {
      EXPECT_EQ(priv.error.kind, HttpErrorKind::tls);
    }
  }
}

TEST_F(HttpsTest, CertificateForAnotherNameIsRefused) {
  const auto foreign = ca_.issue_server_certificate({"elsewhere.example"}, {});
  FakeHttpServer server(FakeTls{foreign.cert_pem, foreign.key_pem});
  server.reply("/hello", body_reply("should not arrive"));
  const auto result = HttpClient(trusting()).send(get(server.url("/hello")));
  EXPECT_EQ(result.error.kind, HttpErrorKind::tls) << result.error.message();
  // The name check fails during the handshake, so the handler never sees a request.
  EXPECT_EQ(server.request_count("/hello"), 0u);
}

TEST_F(HttpsTest, UnusableCaFileFailsHttpsClearly) {
  velq::test::write_file(dir_ / "empty.pem", "not a certificate\n");
  // A missing file and a file with no certificate both report a problem, and HTTPS then fails as
  // tls with a message naming the CA file.
  for (const std::string& file : {(dir_ / "missing.pem").string(), (dir_ / "empty.pem").string()}) {
    HttpClientConfig config;
    config.ca_file = file;
    HttpClient client(config);
    EXPECT_NE(client.ca_file_problem(), "") << file;
    const auto result = client.send(get(server_.url("/hello")));
    EXPECT_EQ(result.error.kind, HttpErrorKind::tls);
    EXPECT_NE(result.error.message().find("CA file"), std::string::npos) << result.error.message();
  }
}

TEST_F(HttpsTest, RedirectsStayOnHttps) {
  FakeHttpServer plain;
  plain.reply("/downgraded", body_reply("plain text"));
  server_.reply("/to-https", redirect_to("/hello"));
  server_.reply("/to-http", redirect_to(plain.url("/downgraded")));
  HttpClient client(trusting());

  auto result = client.send(get(server_.url("/to-https")));
  ASSERT_TRUE(result.ok()) << result.error.message();
  EXPECT_EQ(result.response.body, "secure hello");

  // An HTTPS-to-HTTP redirect is refused before the plain server is contacted.
  result = client.send(get(server_.url("/to-http")));
  EXPECT_EQ(result.error.kind, HttpErrorKind::redirect) << result.error.message();
  EXPECT_EQ(plain.request_count("/downgraded"), 0u);

  // A plain request may move up to HTTPS.
  plain.reply("/up", redirect_to(server_.url("/hello")));
  result = client.send(get(plain.url("/up")));
  ASSERT_TRUE(result.ok()) << result.error.message();
  EXPECT_EQ(result.response.body, "secure hello");
}

}  // namespace

namespace {

TEST_F(HttpsTest, OneClientServesManyThreadsAtOnce) {
  // One const client is shared by 8 threads sending 10 requests each, so all 80 must succeed
  // concurrently.
  const HttpClient client(trusting());
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 10; ++i)
        if (client.send(get(server_.url("/hello"))).response.body == "secure hello") ++ok;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 80);
}

}  // namespace
