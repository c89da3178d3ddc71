#include "common/http_client.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <mutex>
#include <sstream>

namespace velq {
namespace {

// Loopback is never proxied: local model and embedding servers must be
// reached directly whatever the user's proxy says.
constexpr const char* kLoopbackHosts = "127.0.0.1,::1,localhost";

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string trim(std::string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) --e;
  return std::string(text.substr(b, e - b));
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// Scheme and host of a URL; nullopt when it does not parse or the scheme is
// neither http nor https.
struct UrlParts {
  std::string scheme;
  std::string host;
};

std::optional<UrlParts> parse_url(const std::string& url) {
  std::unique_ptr<CURLU, CurlDeleter> u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  UrlParts parts;
  char* text = nullptr;
  if (curl_url_get(u.get(), CURLUPART_SCHEME, &text, 0) != CURLUE_OK) return std::nullopt;
  parts.scheme = lower(text);
  curl_free(text);
  text = nullptr;
  if (curl_url_get(u.get(), CURLUPART_HOST, &text, 0) != CURLUE_OK) return std::nullopt;
  parts.host = text;
  curl_free(text);
  if (parts.scheme != "http" && parts.scheme != "https") return std::nullopt;
  return parts;
}

HttpErrorKind kind_of(CURLcode code) {
  switch (code) {
    case CURLE_OK:
      return HttpErrorKind::none;
    case CURLE_URL_MALFORMAT:
    case CURLE_BAD_FUNCTION_ARGUMENT:
      return HttpErrorKind::invalid_request;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return HttpErrorKind::resolve;
    case CURLE_COULDNT_CONNECT:
      return HttpErrorKind::connect;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_USE_SSL_FAILED:
      return HttpErrorKind::tls;
    case CURLE_OPERATION_TIMEDOUT:
      return HttpErrorKind::timeout;
    case CURLE_TOO_MANY_REDIRECTS:
    case CURLE_UNSUPPORTED_PROTOCOL:  // the first URL's scheme is checked before
      return HttpErrorKind::redirect;
    case CURLE_FILESIZE_EXCEEDED:
      return HttpErrorKind::too_large;
    case CURLE_ABORTED_BY_CALLBACK:
      return HttpErrorKind::cancelled;
    case CURLE_WRITE_ERROR:
      return HttpErrorKind::io;
    default:
      return HttpErrorKind::transfer;
  }
}

// A transfer handle with the multi handle that drives it: the transfer loop
// is ours (so that our own clocks are checked between short waits), and the
// multi handle holds the open connections for the next transfer.
struct TransferHandle {
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
};

// Per-transfer state shared with the callbacks.
struct Transfer {
  HttpReplySink* sink = nullptr;
  CURL* curl = nullptr;
  const std::atomic<bool>* cancel = nullptr;
  std::chrono::milliseconds send_timeout{0};
  std::chrono::milliseconds read_timeout{0};
  // The last moment the exchange moved: a reply byte arrived, a request
  // byte left, or the connection was still being set up.
  std::chrono::steady_clock::time_point last_moved = std::chrono::steady_clock::now();
  curl_off_t sent = 0;
  uint64_t max_bytes = 0;
  uint64_t received = 0;
  std::vector<HttpHeader> headers;
  bool begun = false;
  HttpError sink_error;  // set when a callback ended the transfer

  bool cancelled() const { return cancel != nullptr && cancel->load(std::memory_order_relaxed); }

  void moved() { last_moved = std::chrono::steady_clock::now(); }

  // Whether the server has been silent for longer than the read timeout;
  // sets the error when it has. Silence counts only once the request is
  // under way: connecting has its own limit.
  bool silent_too_long() {
    if (read_timeout.count() <= 0) return false;
    curl_off_t ready_us = 0;
    curl_easy_getinfo(curl, CURLINFO_PRETRANSFER_TIME_T, &ready_us);
    if (ready_us <= 0) {
      moved();
      return false;
    }
    if (std::chrono::steady_clock::now() - last_moved <= read_timeout) return false;
    sink_error.kind = HttpErrorKind::timeout;
    sink_error.detail = "no reply byte for " + std::to_string(read_timeout.count()) + " ms";
    return true;
  }

  HttpError begin() {
    begun = true;
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    return sink->begin(static_cast<int>(status), headers);
  }
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  t->moved();
  std::string_view line(data, n);
  // Each reply (redirects, 100 Continue) starts with its status line; only
  // the last one's headers reach the sink.
  if (line.starts_with("HTTP/")) {
    t->headers.clear();
    return n;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  t->headers.push_back({lower(trim(line.substr(0, colon))), trim(line.substr(colon + 1))});
  return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  t->moved();
  // Any return other than n ends the transfer with CURLE_WRITE_ERROR; the
  // reason is kept in sink_error.
  if (t->cancelled()) {
    t->sink_error.kind = HttpErrorKind::cancelled;
    return 0;
  }
  if (!t->begun) {
    if (HttpError e = t->begin()) {
      t->sink_error = e;
      return 0;
    }
  }
  // The announced length is capped by the library; a reply without one (or
  // a lying one) is capped here.
  if (n > t->max_bytes - t->received) {
    t->sink_error.kind = HttpErrorKind::too_large;
    return 0;
  }
  t->received += n;
  if (HttpError e = t->sink->write(data, n)) {
    t->sink_error = e;
    return 0;
  }
  return n;
}

// Whether the request body has been sending for longer than allowed, from
// the moment the connection was ready.
bool send_too_long(const Transfer& t, curl_off_t ultotal, curl_off_t ulnow) {
  if (t.send_timeout.count() <= 0 || ultotal <= 0 || ulnow >= ultotal) return false;
  curl_off_t ready_us = 0;
  curl_off_t elapsed_us = 0;
  curl_easy_getinfo(t.curl, CURLINFO_PRETRANSFER_TIME_T, &ready_us);
  curl_easy_getinfo(t.curl, CURLINFO_TOTAL_TIME_T, &elapsed_us);
  const auto allowed_us = std::chrono::duration_cast<std::chrono::microseconds>(t.send_timeout).count();
  return ready_us > 0 && elapsed_us - ready_us > allowed_us;
}

int on_progress(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow) {
  auto* t = static_cast<Transfer*>(user);
  if (t->cancelled()) return 1;
  if (send_too_long(*t, ultotal, ulnow)) {
    t->sink_error.kind = HttpErrorKind::timeout;
    t->sink_error.detail = "sending the request took too long";
    return 1;
  }
  if (ulnow > t->sent) {
    t->sent = ulnow;
    t->moved();
  }
  if (t->silent_too_long()) return 1;
  if (t->begun) t->sink->progress(static_cast<uint64_t>(dlnow), static_cast<uint64_t>(dltotal));
  return 0;
}

// Collects the reply in memory for send().
class BufferSink : public HttpReplySink {
 public:
  explicit BufferSink(OutboundResponse& response) : response_(response) {}
  HttpError begin(int status, const std::vector<HttpHeader>& headers) override {
    response_.status = status;
    response_.headers = headers;
    return {};
  }
  HttpError write(const char* data, size_t n) override {
    response_.body.append(data, n);
    return {};
  }

 private:
  OutboundResponse& response_;
};

// Runs the transfer to its end on the calling thread. The waits between
// rounds are short while a read timeout is set, so that silence is noticed
// within a fraction of a second even when the library has nothing to report.
CURLcode run_transfer(TransferHandle h, Transfer& t) {
  if (curl_multi_add_handle(h.multi, h.easy) != CURLM_OK) return CURLE_FAILED_INIT;
  const int wait_ms = t.read_timeout.count() > 0
                          ? static_cast<int>(std::clamp<int64_t>(t.read_timeout.count() / 10, 10, 100))
                          : 1000;
  CURLcode code = CURLE_OK;
  for (;;) {
    int running = 0;
    if (curl_multi_perform(h.multi, &running) != CURLM_OK) {
      code = CURLE_FAILED_INIT;
      break;
    }
    if (running == 0) {
      int left = 0;
      code = CURLE_FAILED_INIT;
      while (CURLMsg* msg = curl_multi_info_read(h.multi, &left))
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == h.easy) code = msg->data.result;
      break;
    }
    if (t.silent_too_long()) {
      code = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    if (curl_multi_poll(h.multi, nullptr, 0, wait_ms, nullptr) != CURLM_OK) {
      code = CURLE_FAILED_INIT;
      break;
    }
  }
  // Mid-transfer this also closes the connection, which is then in no
  // state to be reused.
  curl_multi_remove_handle(h.multi, h.easy);
  return code;
}

}  // namespace

// One certificate store per client, the system bundle and the extra CA file
// parsed once and shared (read-only) by every connection: left to itself the
// library parses the whole system bundle again for each new connection
// (~20 ms of CPU).
struct HttpClient::Trust {
  X509_STORE* store = nullptr;
  ~Trust() { X509_STORE_free(store); }
};

namespace {

CURLcode use_client_store(CURL*, void* ssl_ctx, void* user) {
  auto* store = static_cast<X509_STORE*>(user);
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), store);
  return CURLE_OK;
}

// The library's built-in system CA bundle and folder.
std::pair<std::string, std::string> default_system_store() {
  std::pair<std::string, std::string> paths;
  std::unique_ptr<CURL, CurlDeleter> c(curl_easy_init());
  if (!c) return paths;
  char* text = nullptr;
  if (curl_easy_getinfo(c.get(), CURLINFO_CAINFO, &text) == CURLE_OK && text != nullptr) paths.first = text;
  text = nullptr;
  if (curl_easy_getinfo(c.get(), CURLINFO_CAPATH, &text) == CURLE_OK && text != nullptr) paths.second = text;
  return paths;
}

}  // namespace

class HttpClient::HandlePool {
 public:
  ~HandlePool() {
    for (TransferHandle h : idle_) destroy(h);
  }
  // Both handles, or neither.
  TransferHandle acquire() {
    {
      std::lock_guard lock(mutex_);
      if (!idle_.empty()) {
        TransferHandle h = idle_.back();
        idle_.pop_back();
        return h;
      }
    }
    TransferHandle h{curl_easy_init(), curl_multi_init()};
    if (h.easy == nullptr || h.multi == nullptr) {
      destroy(h);
      return {};
    }
    return h;
  }
  // Clears every option (connections and caches stay) and keeps the handle
  // unless enough are idle already.
  void release(TransferHandle h) {
    curl_easy_reset(h.easy);
    {
      std::lock_guard lock(mutex_);
      if (idle_.size() < kMaxIdle) {
        idle_.push_back(h);
        return;
      }
    }
    destroy(h);
  }

 private:
  static void destroy(TransferHandle h) {
    if (h.easy != nullptr) curl_easy_cleanup(h.easy);
    if (h.multi != nullptr) curl_multi_cleanup(h.multi);
  }
  static constexpr size_t kMaxIdle = 8;
  std::mutex mutex_;  // guards idle_
  std::vector<TransferHandle> idle_;
};

void init_http_client_library() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

HttpClientConfig http_client_config_from_env(const platform::EnvLookup& env) {
  HttpClientConfig config;
  config.ca_file = env("QUILLMERE_CA_FILE").value_or("");
  auto no_proxy = env("no_proxy");
  if (!no_proxy) no_proxy = env("NO_PROXY");
  config.no_proxy = no_proxy.value_or("");
  return config;
}

const char* to_string(HttpErrorKind kind) {
  switch (kind) {
    case HttpErrorKind::none: return "no error";
    case HttpErrorKind::invalid_request: return "invalid request";
    case HttpErrorKind::resolve: return "host name not resolved";
    case HttpErrorKind::connect: return "connection failed";
    case HttpErrorKind::tls: return "TLS failure";
    case HttpErrorKind::timeout: return "timed out";
    case HttpErrorKind::redirect: return "redirect refused";
    case HttpErrorKind::http_status: return "HTTP status";
    case HttpErrorKind::too_large: return "reply too large";
    case HttpErrorKind::transfer: return "transfer failed";
    case HttpErrorKind::cancelled: return "cancelled";
    case HttpErrorKind::size_mismatch: return "size mismatch";
    case HttpErrorKind::checksum: return "checksum mismatch";
    case HttpErrorKind::io: return "file error";
  }
  return "unknown error";
}

std::string HttpError::message() const {
  std::string text = to_string(kind);
  if (kind == HttpErrorKind::http_status) text += " " + std::to_string(status);
  if (!host.empty()) text += (kind == HttpErrorKind::http_status ? " from " : " for ") + host;
  if (!detail.empty()) text += ": " + detail;
  return text;
}

std::optional<std::string> OutboundResponse::header(std::string_view name) const {
  const std::string wanted = lower(name);
  for (const auto& h : headers)
    if (h.name == wanted) return h.value;
  return std::nullopt;
}

HttpClient::HttpClient(HttpClientConfig config)
    : config_(std::move(config)), pool_(std::make_unique<HandlePool>()) {
  init_http_client_library();
  no_proxy_ = trim(config_.no_proxy);
  // "*" alone means no proxy for anything; a list gets the loopback names.
  if (no_proxy_ != "*") no_proxy_ = no_proxy_.empty() ? kLoopbackHosts : no_proxy_ + "," + kLoopbackHosts;

  auto trust = std::make_shared<Trust>();
  trust->store = X509_STORE_new();
  if (trust->store == nullptr) {
    ca_problem_ = "cannot make a certificate store";
  } else {
    // A missing system bundle leaves only the extra CAs, as it would for
    // the library itself.
    auto [bundle, folder] = default_system_store();
    if (!config_.system_ca_bundle.empty()) {
      bundle = config_.system_ca_bundle;
      folder.clear();
    }
    if (!bundle.empty()) X509_STORE_load_file(trust->store, bundle.c_str());
    if (!folder.empty()) X509_STORE_load_path(trust->store, folder.c_str());
    ERR_clear_error();
  }
  if (trust->store != nullptr && !config_.ca_file.empty()) {
    std::ifstream in(config_.ca_file, std::ios::binary);
    std::stringstream pem;
    pem << in.rdbuf();
    if (!in) {
      ca_problem_ = "the CA file cannot be read";
    } else {
      const std::string text = pem.str();
      BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
      int added = 0;
      while (X509* cert = bio ? PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr) {
        // A certificate the system store holds already is no error.
        X509_STORE_add_cert(trust->store, cert);
        X509_free(cert);
        ++added;
      }
      BIO_free(bio);
      ERR_clear_error();  // the end of the PEM text reads as an error
      if (added == 0) ca_problem_ = "the CA file holds no PEM certificate";
    }
  }
  trust_ = std::move(trust);
}

HttpClient::~HttpClient() = default;

HttpResult HttpClient::send(const OutboundRequest& request) const {
  HttpResult result;
  BufferSink sink(result.response);
  result.error = stream(request, sink);
  if (!result.error && (result.response.status < 200 || result.response.status > 299)) {
    result.error.kind = HttpErrorKind::http_status;
    result.error.status = result.response.status;
    if (auto parts = parse_url(request.url)) result.error.host = parts->host;
  }
  return result;
}

HttpError HttpClient::stream(const OutboundRequest& request, HttpReplySink& sink) const {
  HttpError error;
  const auto parts = parse_url(request.url);
  if (!parts) {
    error.kind = HttpErrorKind::invalid_request;
    error.detail = "not an http or https URL";
    return error;
  }
  error.host = parts->host;
  const bool https = parts->scheme == "https";
  if (https && !ca_problem_.empty()) {
    error.kind = HttpErrorKind::tls;
    error.detail = ca_problem_;
    return error;
  }

  struct Lease {
    HandlePool& pool;
    TransferHandle handle;
    ~Lease() {
      if (handle.easy != nullptr) pool.release(handle);
    }
  } lease{*pool_, pool_->acquire()};
  if (lease.handle.easy == nullptr) {
    error.kind = HttpErrorKind::transfer;
    error.detail = "cannot start a transfer";
    return error;
  }
  CURL* c = lease.handle.easy;
  Transfer t;
  t.sink = &sink;
  t.curl = c;
  t.cancel = request.cancel;
  t.send_timeout = request.limits.send_timeout;
  t.read_timeout = request.limits.read_timeout;
  t.max_bytes = request.limits.max_reply_bytes;

  std::unique_ptr<curl_slist, CurlDeleter> headers;
  auto add_header = [&](const std::string& line) {
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (next != nullptr) {
      (void)headers.release();
      headers.reset(next);
    }
    return next != nullptr;
  };
  for (const auto& h : request.headers) {
    // A line break inside a header would let a value smuggle another header.
    if (h.name.find_first_of("\r\n:") != std::string::npos || h.value.find_first_of("\r\n") != std::string::npos) {
      error.kind = HttpErrorKind::invalid_request;
      error.detail = "a header name or value holds a line break";
      return error;
    }
    if (!add_header(h.name + ": " + h.value)) {
      error.kind = HttpErrorKind::transfer;
      error.detail = "out of memory";
      return error;
    }
  }
  // Servers that never answer "100 Continue" would cost a second per POST.
  add_header("Expect:");

  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  // The client's own store replaces the one the library would build, so
  // the library must not load its default bundle into it as well.
  curl_easy_setopt(c, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, use_client_store);
  curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, trust_->store);
  curl_easy_setopt(c, CURLOPT_NOPROXY, no_proxy_.c_str());
  if (config_.proxy) curl_easy_setopt(c, CURLOPT_PROXY, config_.proxy->c_str());

  const auto& limits = request.limits;
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect_timeout.count()));
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total_timeout.count()));
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, limits.low_speed_bytes);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.low_speed_time.count()));
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(std::min<uint64_t>(
                                                     limits.max_reply_bytes, static_cast<uint64_t>(INT64_MAX))));
  if (limits.max_redirects > 0) {
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, static_cast<long>(limits.max_redirects));
    // An HTTPS request never continues over plain HTTP.
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, https ? "https" : "http,https");
  }
  if (request.accept_compressed) curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");

  if (request.method == "GET") {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else {
    if (request.method != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    if (request.method == "POST" || !request.body.empty()) {
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
    }
  }

  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);

  const CURLcode code = run_transfer(lease.handle, t);
  if ((code == CURLE_WRITE_ERROR || code == CURLE_ABORTED_BY_CALLBACK) && t.sink_error) {
    error.kind = t.sink_error.kind;
    error.status = t.sink_error.status;
    error.detail = t.sink_error.detail;
    return error;
  }
  if (code != CURLE_OK) {
    error.kind = kind_of(code);
    error.detail = curl_easy_strerror(code);
    return error;
  }
  // A reply without a body never reached the write callback.
  if (!t.begun) {
    if (HttpError e = t.begin()) {
      error.kind = e.kind;
      error.status = e.status;
      error.detail = e.detail;
      return error;
    }
  }
  return {};
}

}  // namespace velq
