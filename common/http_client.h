#pragma once
// The one outbound HTTP client: model providers, local model and embedding
// servers, the model hub and release downloads all call out through it.
//
// Every request carries its own limits (timeouts, reply size, redirects).
// Certificates are always verified, against the system store plus an extra
// CA bundle from the configuration. The user's proxy variables are honoured,
// loopback addresses never go through a proxy. Errors name the kind of
// failure and the host, never a URL path or query, a header or a body.
// Nothing here logs.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/environment.h"

namespace velq {

// Initialises the transfer library. Start-up calls it before any thread
// starts; the client also calls it (once) on first use.
void init_http_client_library();

struct HttpClientConfig {
  // A PEM bundle of extra certificate authorities, trusted in addition to
  // the system store; "" for none.
  std::string ca_file;
  // The system store; "" for the transfer library's own default (on Debian
  // /etc/ssl/certs/ca-certificates.crt and the /etc/ssl/certs folder).
  // Tests point it at a bundle of their own.
  std::string system_ca_bundle;
  // The user's no_proxy list (comma-separated). Setting our own exclusion
  // list replaces the variable, so it is carried here and extended with the
  // loopback names.
  std::string no_proxy;
  // A proxy for every non-loopback request; nullopt follows the proxy
  // variables (http_proxy, https_proxy, all_proxy).
  std::optional<std::string> proxy;
};

// The configuration start-up builds: QUILLMERE_CA_FILE and no_proxy (or
// NO_PROXY).
HttpClientConfig http_client_config_from_env(const platform::EnvLookup& env);

enum class HttpErrorKind {
  none,
  invalid_request,  // malformed URL, a scheme other than http/https
  resolve,          // host name not found
  connect,          // connection refused or unreachable
  tls,              // handshake failed or certificate not trusted
  timeout,          // connect, total, read or low-speed limit passed
  redirect,         // too many redirects, or one to a refused scheme
  http_status,      // the server answered with a status outside 2xx
  too_large,        // the reply passed its size cap
  transfer,         // the connection broke or the reply was malformed
  cancelled,        // the caller's cancel flag was set
  size_mismatch,    // a download ended with other than the expected size
  checksum,         // a download's SHA-256 differs from the expected one
  io,               // a local file could not be written
};

const char* to_string(HttpErrorKind kind);

struct HttpError {
  HttpErrorKind kind = HttpErrorKind::none;
  int status = 0;    // the HTTP status for http_status
  std::string host;  // the request's host name (no user, path or query)
  std::string detail;  // a fixed text from the library or the check that failed

  explicit operator bool() const { return kind != HttpErrorKind::none; }
  // One line for logs and replies, e.g. "HTTP status 404 from api.example.com".
  std::string message() const;
};

struct HttpLimits {
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(10)};
  // Whole transfer, redirects included; zero for none (long downloads rely
  // on the low-speed limit instead).
  std::chrono::milliseconds total_timeout{std::chrono::minutes(2)};
  // Aborts when fewer than low_speed_bytes per second arrive over
  // low_speed_time; zero bytes turns the check off.
  long low_speed_bytes = 1;
  std::chrono::seconds low_speed_time{30};
  // Longest time sending the request body may take once connected; zero for
  // none. Checked about once a second.
  std::chrono::milliseconds send_timeout{0};
  // Longest silence of the server: no byte of the reply for this long,
  // counted from the last byte received (or from the last byte of the
  // request sent, before the first one arrives); zero for none. Checked on
  // our own clock several times a second, so it holds to within a fraction
  // of a second, unlike the low-speed limit, whose averaging window also
  // counts the request bytes just sent.
  std::chrono::milliseconds read_timeout{0};
  uint64_t max_reply_bytes = 64ull << 20;
  // Zero: a redirect is returned as the reply itself.
  int max_redirects = 5;
};

struct HttpHeader {
  std::string name;
  std::string value;
};

struct OutboundRequest {
  std::string method = "GET";
  std::string url;
  // Sent to every redirect target too, except Authorization, which is
  // dropped when a redirect changes host: calls that carry a key in another
  // header set limits.max_redirects to 0.
  std::vector<HttpHeader> headers;
  std::string body;
  HttpLimits limits;
  // Ask for gzip/brotli/zstd replies (decoded before the size cap applies).
  bool accept_compressed = true;
  // Checked at least once a second and on every block received; setting it
  // from another thread ends the transfer with HttpErrorKind::cancelled.
  const std::atomic<bool>* cancel = nullptr;
};

struct OutboundResponse {
  int status = 0;
  // Headers of the final reply, names in lower case, in arrival order.
  std::vector<HttpHeader> headers;
  std::string body;

  // The first value of a header (name in any case), or nullopt.
  std::optional<std::string> header(std::string_view name) const;
};

struct HttpResult {
  HttpError error;
  // Filled as far as the exchange got: on an http_status error it holds the
  // server's reply (its body is for the caller to read, never part of the
  // error text).
  OutboundResponse response;
  bool ok() const { return !error; }
};

// Receives a reply as it streams in.
class HttpReplySink {
 public:
  virtual ~HttpReplySink() = default;
  // The final reply's status and headers (names in lower case), before its
  // first body byte. Returning an error kind ends the transfer with it.
  virtual HttpError begin(int status, const std::vector<HttpHeader>& headers) = 0;
  // A block of the body; returning an error kind ends the transfer with it.
  virtual HttpError write(const char* data, size_t n) = 0;
  // Body bytes received so far and the announced length (0 when unknown).
  virtual void progress(uint64_t received, uint64_t announced) {}
};

// Made once (start-up parses the system CA bundle here, ~20 ms) and shared:
// every call on it is safe from many threads at once.
class HttpClient {
 public:
  explicit HttpClient(HttpClientConfig config = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Why the configured CA file cannot be used ("" when it can, or none is
  // set). While it is set, every HTTPS request fails with a tls error.
  const std::string& ca_file_problem() const { return ca_problem_; }

  // Sends the request and keeps the reply in memory. A status outside 2xx
  // is an http_status error with the reply kept in the result.
  HttpResult send(const OutboundRequest& request) const;

  // Sends the request and hands the reply to the sink as it arrives. Any
  // status is passed to the sink; the sink decides what is an error.
  // Safe to call from many threads at once.
  HttpError stream(const OutboundRequest& request, HttpReplySink& sink) const;

 private:
  struct Trust;
  class HandlePool;
  HttpClientConfig config_;
  std::string no_proxy_;
  std::string ca_problem_;
  std::shared_ptr<const Trust> trust_;
  // Idle transfer handles: a reused handle keeps its open connections.
  // Handles never move between clients, so a connection verified under one
  // client's trust is never reused under another's.
  std::unique_ptr<HandlePool> pool_;
};

}  // namespace velq
