/*
 * Speaks HTTP/1.1 over a plain loopback TCP socket, with no HTTP library between the test and the
 * bytes. A RawHttpConnection sends request text built by http_request and parses replies itself:
 * fill pulls whatever has arrived into buffer_, read_line and read_exact cut pieces off its front,
 * and read_response combines them into a status, headers and a body. Bytes past one response stay
 * in buffer_ for the next read_response on the same connection, so reused or pipelined connections
 * can be checked. eof_ records that the peer closed, after which fill tries no further reads.
 */
#include "support/raw_http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace velq::test {
namespace {

// Lower-cases byte by byte; the cast to unsigned char keeps bytes above 127 valid arguments to
// std::tolower.
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Only IPv4 dotted addresses are accepted; a host name such as "localhost" fails inet_pton and
// throws.
sockaddr_in loopback_address(const std::string& host, int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) throw std::runtime_error("bad address " + host);
  return addr;
}

}  // namespace

// Binding port 0 lets the kernel pick a free port, which getsockname reads back; the socket closes
// on return, so the port is free again but nothing holds it for the caller.
int free_loopback_port() {
  platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr = loopback_address("127.0.0.1", 0);
  socklen_t len = sizeof addr;
  if (!fd || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    throw std::runtime_error("cannot find a free port");
  return ntohs(addr.sin_port);
}

SharingListener::SharingListener() {
  fd_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  int on = 1;
  sockaddr_in addr = loopback_address("127.0.0.1", 0);
  socklen_t len = sizeof addr;
  // SO_REUSEPORT is set before bind so that another socket that also sets it can bind the same
  // port while this one listens; the backlog is 4.
  if (!fd_ || ::setsockopt(fd_.get(), SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) != 0 ||
      ::setsockopt(fd_.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      ::bind(fd_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_.get(), 4) != 0 ||
      ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    throw std::runtime_error("cannot listen on a loopback port");
  port_ = ntohs(addr.sin_port);
}

std::string RawResponse::header(std::string name) const {
  auto it = headers.find(lower(std::move(name)));
  return it == headers.end() ? std::string() : it->second;
}

bool RawResponse::has_header(std::string name) const { return headers.count(lower(std::move(name))) > 0; }

RawHttpConnection::RawHttpConnection(int port, const std::string& host) {
  fd_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr = loopback_address(host, port);
  if (!fd_ || ::connect(fd_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    throw std::runtime_error("cannot connect to port " + std::to_string(port));
}

// Gives 0 when getsockname fails.
int RawHttpConnection::local_port() const {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
  return ntohs(addr.sin_port);
}

bool RawHttpConnection::send(std::string_view bytes) {
  while (!bytes.empty()) {
    // send may take only part of the bytes, so the loop resends the rest; MSG_NOSIGNAL makes a
    // closed peer yield an error instead of SIGPIPE.
    ssize_t n = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Returns false on timeout or poll failure without setting eof_; only recv returning 0 or an error
// marks the connection as ended.
bool RawHttpConnection::fill(std::chrono::steady_clock::time_point deadline) {
  if (eof_) return false;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return false;
  pollfd p{fd_.get(), POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
  char buf[8192];
  ssize_t n = ::recv(fd_.get(), buf, sizeof buf, 0);
  if (n <= 0) {
    eof_ = true;
    return false;
  }
  buffer_.append(buf, static_cast<size_t>(n));
  return true;
}

std::optional<std::string> RawHttpConnection::read_line(std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    auto end = buffer_.find("\r\n");
    if (end != std::string::npos) {
      std::string line = buffer_.substr(0, end);
      buffer_.erase(0, end + 2);
      return line;
    }
    if (!fill(deadline)) return std::nullopt;
  }
}

std::optional<std::string> RawHttpConnection::read_exact(size_t n, std::chrono::steady_clock::time_point deadline) {
  while (buffer_.size() < n)
    if (!fill(deadline)) return std::nullopt;
  std::string out = buffer_.substr(0, n);
  buffer_.erase(0, n);
  return out;
}

std::optional<RawResponse> RawHttpConnection::read_response(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  auto status_line = read_line(deadline);
  // A status line shorter than 12 characters cannot hold "HTTP/1.1 200"; the code is the three
  // characters from index 9.
  if (!status_line || status_line->size() < 12) return std::nullopt;
  RawResponse r;
  r.status = std::stoi(status_line->substr(9, 3));
  for (;;) {
    auto line = read_line(deadline);
    if (!line) return std::nullopt;
    if (line->empty()) break;
    auto colon = line->find(':');
    // Lines without a colon are skipped; only leading spaces are trimmed from a value, and
    // repeated names are all kept in the multimap.
    if (colon == std::string::npos) continue;
    std::string value = line->substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    r.headers.emplace(lower(line->substr(0, colon)), value);
  }
  if (lower(r.header("transfer-encoding")) == "chunked") {
    for (;;) {
      auto size_line = read_line(deadline);
      if (!size_line) return std::nullopt;
      // The hex size ends at the first non-hex character, so chunk extensions are ignored; size +
      // 2 also takes the CRLF after the data, and for the final "0" chunk just the empty line that
      // ends the body.
      size_t size = std::stoul(*size_line, nullptr, 16);
      auto chunk = read_exact(size + 2, deadline);
      if (!chunk) return std::nullopt;
      if (size == 0) break;
      r.body += chunk->substr(0, size);
    }
  } else if (r.has_header("content-length")) {
    auto body = read_exact(std::stoul(r.header("content-length")), deadline);
    if (!body) return std::nullopt;
    r.body = *body;
  }
  return r;
}

// Buffered and newly arriving bytes are thrown away; false when the deadline passes or poll fails
// before recv sees the close.
bool RawHttpConnection::closed_by_peer(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!eof_) {
    buffer_.clear();
    if (!fill(deadline) && !eof_) return false;
  }
  return true;
}

std::string http_request(std::string_view method, std::string_view path, std::initializer_list<std::string> headers,
                         std::string_view body, bool add_length) {
  std::string text = std::string(method) + " " + std::string(path) + " HTTP/1.1\r\n";
  for (const auto& h : headers) text += h + "\r\n";
  // An empty POST still gets "Content-Length: 0"; other methods get one only with a body, and
  // add_length false leaves framing entirely to the given headers.
  if (add_length && (!body.empty() || method == "POST")) text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  text += "\r\n";
  text += body;
  return text;
}

}  // namespace velq::test
