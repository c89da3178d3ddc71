#include "support/fake_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <stdexcept>

#include "platform/fd_io.h"

namespace velq::test {
namespace {

// Lowers byte by byte through unsigned char, so bytes above 0x7F never reach tolower as negative
// values; header names are stored and looked up in this form.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Strips spaces and tabs from both ends and a trailing carriage return, since names and values may
// be padded around the colon.
std::string trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return std::string(text);
}

// Any status not listed still gets a well-formed status line, with a generic phrase.
const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 307: return "Temporary Redirect";
    case 404: return "Not Found";
    case 416: return "Range Not Satisfiable";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

}  // namespace

// Lowers the argument to match the keys stored by serve; a missing header gives an empty string,
// which strtoull in serve reads as zero.
std::string FakeRequest::header(std::string_view name) const {
  auto it = headers.find(lower(name));
  return it == headers.end() ? std::string() : it->second;
}

// Owns the server context for the server's whole life; every Connection makes its SSL object from
// it, so workers are joined in stop() before this is freed.
struct FakeHttpServer::Tls {
  SSL_CTX* ctx = nullptr;
  ~Tls() { SSL_CTX_free(ctx); }
};

// One accepted connection, plain or TLS; all calls block.
class FakeHttpServer::Connection {
 public:
  // With a context the socket is wrapped in a server-side SSL object; without one, all I/O goes
  // straight to the descriptor. The Connection never closes fd: serve does that after it is
  // destroyed.
  Connection(int fd, SSL_CTX* ctx) : fd_(fd) {
    if (ctx != nullptr) {
      ssl_ = SSL_new(ctx);
      SSL_set_fd(ssl_, fd);
    }
  }
  // SSL_free accepts null, so plain connections need no check here.
  ~Connection() { SSL_free(ssl_); }

  // A failed TLS accept clears OpenSSL's per-thread error queue, so a stale error is not reported
  // by a later call on this thread.
  bool handshake() {
    if (ssl_ == nullptr) return true;
    if (SSL_accept(ssl_) == 1) return true;
    ERR_clear_error();
    return false;
  }

  // Some bytes, or 0 at end or on error.
  long read_some(char* buf, size_t n) {
    if (ssl_ != nullptr) {
      // End of stream, errors and would-block all collapse to 0; callers treat 0 as the end of the
      // exchange.
      const int got = SSL_read(ssl_, buf, static_cast<int>(n));
      if (got <= 0) ERR_clear_error();
      return got > 0 ? got : 0;
    }
    const long got = platform::read_fd(fd_, buf, n);
    return got > 0 ? got : 0;
  }

  // Loops because send may write fewer bytes than asked. On the plain path EINTR retries; any
  // other failure or a zero-byte write gives false. MSG_NOSIGNAL keeps a closed peer from raising
  // SIGPIPE.
  bool write_all(std::string_view bytes) {
    while (!bytes.empty()) {
      long put;
      if (ssl_ != nullptr) {
        put = SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()));
        if (put <= 0) ERR_clear_error();
      } else {
        put = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (put < 0 && errno == EINTR) continue;
      }
      if (put <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(put));
    }
    return true;
  }

  // Waits until the peer closes or the server shuts the socket down.
  void wait_for_close() {
    char buf[4096];
    // Discards whatever the client sends and returns once a read gives 0.
    while (read_some(buf, sizeof buf) > 0) {
    }
  }

  // Sends nothing for the given time; false when the peer closed or the
  // server shut the socket down meanwhile.
  bool stay_silent(std::chrono::milliseconds time) {
    // poll returns 0 only on timeout; incoming data, a hangup or a shutdown makes it positive and
    // an error makes it -1, and all of those give false.
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(time.count())) == 0;
  }

  // Sends a TLS close_notify before the socket is closed, so the client sees a clean end of stream
  // rather than a bare drop.
  void close_tls() {
    if (ssl_ != nullptr) SSL_shutdown(ssl_);
  }

 private:
  int fd_;
  SSL* ssl_ = nullptr;
};

FakeHttpServer::FakeHttpServer(std::optional<FakeTls> tls) {
  // A client that hangs up mid-reply must not kill the test program.
  std::signal(SIGPIPE, SIG_IGN);
  if (tls) {
    tls_ = std::make_unique<Tls>();
    tls_->ctx = SSL_CTX_new(TLS_server_method());
    // Only the first certificate in cert_pem is read. Both parse results are freed whether or not
    // loading worked, before a failure throws.
    BIO* cert_bio = BIO_new_mem_buf(tls->cert_pem.data(), static_cast<int>(tls->cert_pem.size()));
    X509* cert = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
    BIO_free(cert_bio);
    BIO* key_bio = BIO_new_mem_buf(tls->key_pem.data(), static_cast<int>(tls->key_pem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
    BIO_free(key_bio);
    // The && chain runs the use calls only when both parsed; a null certificate or key, or a use
    // call that OpenSSL rejects, makes the constructor throw.
    const bool ok = cert != nullptr && key != nullptr && SSL_CTX_use_certificate(tls_->ctx, cert) == 1 &&
                    SSL_CTX_use_PrivateKey(tls_->ctx, key) == 1;
    X509_free(cert);
    EVP_PKEY_free(key);
    if (!ok) throw std::runtime_error("fake server: unusable certificate or key");
  }

  // SOCK_CLOEXEC keeps the listener out of programs the tests exec. Port 0 below lets the kernel
  // pick a free port, which getsockname reads back into addr.
  listener_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener_) throw std::runtime_error("fake server: socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener_.get(), 128) != 0 ||
      ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    throw std::runtime_error("fake server: cannot listen on loopback");
  port_ = ntohs(addr.sin_port);
  // The acceptor starts last, after tls_ and port_ are set, because accept_loop and serve read
  // them without the mutex.
  acceptor_ = std::thread([this] { accept_loop(); });
}

FakeHttpServer::~FakeHttpServer() { stop(); }

std::string FakeHttpServer::url(std::string_view path) const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void FakeHttpServer::reply(const std::string& path, FakeReply reply) {
  // The handler returns a fresh copy of the reply for each request; registering a path again
  // replaces the earlier handler.
  handle(path, [reply = std::move(reply)](const FakeRequest&) { return reply; });
}

void FakeHttpServer::handle(const std::string& path, FakeHandler handler) {
  std::lock_guard lock(mutex_);
  handlers_[path] = std::move(handler);
}

std::vector<FakeRequest> FakeHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  // A copy is returned, so callers can inspect it while workers keep appending.
  return requests_;
}

size_t FakeHttpServer::request_count(std::string_view path) const {
  std::lock_guard lock(mutex_);
  // Compares against the path without the query, so "/a?x=1" and "/a" both count for "/a".
  return static_cast<size_t>(
      std::count_if(requests_.begin(), requests_.end(), [&](const FakeRequest& r) { return r.path == path; }));
}

void FakeHttpServer::stop() {
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mutex_);
    // The flag set under the lock makes later calls, including the destructor's, return at once.
    if (stopping_) return;
    stopping_ = true;
    // Shutting a socket down wakes every call blocked on it.
    ::shutdown(listener_.get(), SHUT_RDWR);
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  // The acceptor is joined before the worker list is taken, so no worker can be added after the
  // swap. The lock is not held while joining, because workers take it as they finish.
  if (acceptor_.joinable()) acceptor_.join();
  {
    std::lock_guard lock(mutex_);
    workers.swap(workers_);
  }
  for (auto& w : workers) w.join();
}

void FakeHttpServer::accept_loop() {
  for (;;) {
    // accept4 blocks outside the lock; after stop() shuts the listener down it returns, and the
    // stopping flag checked under the lock ends the loop and closes any socket accepted in that
    // race.
    const int fd = ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC);
    std::lock_guard lock(mutex_);
    if (stopping_) {
      if (fd >= 0) ::close(fd);
      return;
    }
    if (fd < 0) {
      // Interrupted and aborted accepts are retried; any other error ends accepting.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    // The fd is recorded under the lock stop() takes, so either stop() sees it and shuts it down
    // or this loop sees stopping_ first.
    open_fds_.push_back(fd);
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

FakeReply FakeHttpServer::answer(const FakeRequest& request) {
  FakeHandler handler;
  {
    std::lock_guard lock(mutex_);
    // The request is recorded and the handler copied under the lock, but the handler runs outside
    // it, so a slow handler does not hold up other connections and one that calls requests() does
    // not deadlock.
    requests_.push_back(request);
    auto it = handlers_.find(request.path);
    if (it != handlers_.end()) handler = it->second;
  }
  if (!handler) {
    FakeReply missing;
    missing.status = 404;
    missing.body = "no such path";
    return missing;
  }
  return handler(request);
}

void FakeHttpServer::serve(int fd) {
  {
    // The Connection lives in an inner scope so its SSL object is freed before the descriptor is
    // closed; the lambda lets every early return fall through to that cleanup.
    Connection conn(fd, tls_ ? tls_->ctx : nullptr);
    [&] {
      if (!conn.handshake()) return;
      // The head, then a Content-Length body.
      std::string data;
      char buf[16384];
      size_t head_end;
      // Reads until the blank line that ends the head; a closed connection, or a head past 1 MiB,
      // drops the request without a reply.
      while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
        const long got = conn.read_some(buf, sizeof buf);
        if (got == 0 || data.size() > (1u << 20)) return;
        data.append(buf, static_cast<size_t>(got));
      }
      FakeRequest request;
      std::string_view head(data.data(), head_end);
      const size_t first_eol = head.find("\r\n");
      std::string_view line = head.substr(0, first_eol);
      const size_t sp1 = line.find(' ');
      const size_t sp2 = line.find(' ', sp1 + 1);
      // The request line must be method, space, target, space, version; without two spaces the
      // connection closes unanswered.
      if (sp1 == std::string_view::npos || sp2 == std::string_view::npos) return;
      request.method = std::string(line.substr(0, sp1));
      request.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
      // Example: target "/a?b=1" gives path "/a"; a target without '?' is kept whole, since find
      // returns npos.
      request.path = request.target.substr(0, request.target.find('?'));
      // Header lines start after the first CRLF; a head that is only the request line has none.
      size_t pos = first_eol == std::string_view::npos ? head.size() : first_eol + 2;
      while (pos < head.size()) {
        size_t eol = head.find("\r\n", pos);
        if (eol == std::string_view::npos) eol = head.size();
        std::string_view h = head.substr(pos, eol - pos);
        const size_t colon = h.find(':');
        // Lines without a colon are skipped; repeated names are all kept in the multimap.
        if (colon != std::string_view::npos)
          request.headers.emplace(lower(trim(h.substr(0, colon))), trim(h.substr(colon + 1)));
        pos = eol + 2;
      }
      // A missing or non-numeric Content-Length parses as 0, so any bytes that arrived after the
      // head are then cut away.
      const size_t length = std::strtoull(request.header("content-length").c_str(), nullptr, 10);
      request.body = data.substr(head_end + 4);
      while (request.body.size() < length) {
        const long got = conn.read_some(buf, sizeof buf);
        if (got == 0) return;
        request.body.append(buf, static_cast<size_t>(got));
      }
      // Drops bytes beyond the declared length that came in the same read.
      request.body.resize(std::min(request.body.size(), length));

      FakeReply reply = answer(request);
      if (reply.close_without_reply) return;
      // The silence comes before anything is written; if the client hangs up or stop() runs
      // meanwhile, no reply is sent.
      if (reply.silent_for.count() > 0 && !conn.stay_silent(reply.silent_for)) return;
      std::string body = reply.body;
      int status = reply.status;
      std::vector<std::pair<std::string, std::string>> headers = reply.headers;
      const std::string range = request.header("range");
      if (reply.honour_range && range.starts_with("bytes=") && range.back() == '-') {
        const size_t from = std::strtoull(range.c_str() + 6, nullptr, 10);
        const std::string whole = std::to_string(body.size());
        if (from >= body.size()) {
          status = 416;
          headers.emplace_back("Content-Range", "bytes */" + whole);
          body.clear();
        } else {
          status = 206;
          headers.emplace_back("Content-Range",
                               "bytes " + std::to_string(from) + "-" + std::to_string(body.size() - 1) + "/" + whole);
          body = body.substr(from);
        }
      }

      std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\n";
      for (const auto& [name, value] : headers) out += name + ": " + value + "\r\n";
      // The Content-Length announces the whole (possibly range-cut) body even when cut_after or
      // stall_after sends less, which is how a short transfer is produced.
      out += reply.chunked ? "Transfer-Encoding: chunked\r\n" : "Content-Length: " + std::to_string(body.size()) + "\r\n";
      out += "Connection: close\r\n\r\n";
      if (!conn.write_all(out)) return;
      // HEAD gets the headers alone, with the length the body would have had.
      if (request.method == "HEAD") return;

      size_t send_bytes = body.size();
      // When both cut_after and stall_after are set, the smaller one applies.
      if (reply.cut_after) send_bytes = std::min(send_bytes, *reply.cut_after);
      if (reply.stall_after) send_bytes = std::min(send_bytes, *reply.stall_after);
      std::string_view part(body.data(), send_bytes);
      // A partial body goes out as one chunk, and the closing zero chunk is sent only when nothing
      // was held back, so a cut chunked reply never looks complete.
      if (reply.chunked) {
        char size_line[32];
        if (!part.empty()) {
          std::snprintf(size_line, sizeof size_line, "%zx\r\n", part.size());
          if (!conn.write_all(size_line) || !conn.write_all(part) || !conn.write_all("\r\n")) return;
        }
        if (send_bytes == body.size() && !conn.write_all("0\r\n\r\n")) return;
      } else if (!conn.write_all(part)) {
        return;
      }
      if (reply.stall_after) {
        // Keeps the connection open until the client or stop() closes it.
        conn.wait_for_close();
        return;
      }
      // A cut reply skips close_notify, so a TLS client sees the connection drop instead of a
      // clean end.
      if (!reply.cut_after) conn.close_tls();
    }();
  }
  // The fd leaves open_fds_ under the lock before it is closed, so stop() never shuts down a
  // descriptor number that has since been reused.
  std::lock_guard lock(mutex_);
  open_fds_.erase(std::find(open_fds_.begin(), open_fds_.end(), fd));
  ::close(fd);
}

}  // namespace velq::test
