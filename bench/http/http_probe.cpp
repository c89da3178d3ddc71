// The HTTP server under busy and hostile clients, measured against the real
// service binary on a free loopback port with its own data root.
//
//   velq_http_probe [--binary PATH] [--smoke]
//
// Scenarios, in order, on one service process:
//   hostile   a normal client's POST /ping, one fresh connection each,
//             while connections hold half a request head, sit idle in
//             keep-alive and trickle a header byte per second;
//   burst     many connections opened at once, one request each;
//   big-head  clients sending header lines far past any limit: the answer
//             and the service's resident memory before and after;
//   ping      POST /ping throughput over keep-alive clients, and its p99.
// --smoke shrinks every count so that the run takes a few seconds.
//
// While the service has no instance name setting its single-instance guard is
// machine-wide: run the probe while no other instance runs.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#ifndef VELQ_AGENT_BINARY
// Falls back to an empty path when the build gives none, so a run without --binary has nothing to
// spawn unless the build set the macro.
#define VELQ_AGENT_BINARY ""
#endif

namespace {

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;

// Counts for each scenario; the defaults are the full run and smoke_sizes() shrinks every one of
// them. big_head_bytes is how many header bytes each big-head client tries to send (4 MiB by
// default).
struct Sizes {
  int half_heads = 1000;
  int idle_keep_alive = 256;
  int tricklers = 64;
  int normal_requests = 100;
  int burst = 2000;
  int big_heads = 32;
  size_t big_head_bytes = 4 << 20;
  int ping_clients = 64;
  double ping_seconds = 5;
};

Sizes smoke_sizes() {
  Sizes s;
  s.half_heads = 20;
  s.idle_keep_alive = 8;
  s.tricklers = 4;
  s.normal_requests = 10;
  s.burst = 50;
  s.big_heads = 2;
  s.big_head_bytes = 256 << 10;
  s.ping_clients = 4;
  s.ping_seconds = 0.5;
  return s;
}

// ---- sockets ---------------------------------------------------------------

void close_all(std::vector<int>& fds) {
  for (int fd : fds)
    if (fd >= 0) ::close(fd);
  fds.clear();
}

// Binds to port 0 so the kernel picks a free loopback port, reads the chosen port back, then
// closes the socket so the service can bind that port itself.
int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// A non-blocking connect under way (or done); -1 when no socket could be made.
int start_connect(int port) {
  // The socket is non-blocking so that many connects can be started at once and finished together
  // by finish_connects.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // EINPROGRESS is the normal result of a non-blocking connect that has not completed yet, so only
  // other errors count as failure.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Waits until every connect in fds completes or the deadline passes; failed
// ones are closed and set to -1. Returns how many are connected.
int finish_connects(std::vector<int>& fds, Clock::time_point deadline) {
  // Indices of sockets that still need a connect result; sockets that are already -1 are never
  // polled.
  std::vector<size_t> pending;
  for (size_t i = 0; i < fds.size(); ++i)
    if (fds[i] >= 0) pending.push_back(i);
  std::vector<char> done(fds.size(), 0);
  while (!pending.empty() && Clock::now() < deadline) {
    std::vector<pollfd> p;
    for (size_t i : pending) p.push_back({fds[i], POLLOUT, 0});
    // Recomputed on each round so the total wait never goes past the deadline; the clamp to 1 ms
    // stops a negative value from turning into poll's infinite wait.
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
    if (::poll(p.data(), p.size(), std::max(left, 1)) <= 0) continue;
    std::vector<size_t> still;
    for (size_t k = 0; k < p.size(); ++k) {
      size_t i = pending[k];
      if (!p[k].revents) {
        still.push_back(i);
        continue;
      }
      // POLLOUT only says the connect has finished; SO_ERROR tells whether it succeeded or was
      // refused.
      int err = 0;
      socklen_t len = sizeof err;
      ::getsockopt(fds[i], SOL_SOCKET, SO_ERROR, &err, &len);
      if (err) {
        ::close(fds[i]);
        fds[i] = -1;
      } else {
        done[i] = 1;
      }
    }
    pending = std::move(still);
  }
  // Any socket that neither succeeded nor failed before the deadline is closed here, so on return
  // each slot is either connected or -1.
  int connected = 0;
  for (size_t i = 0; i < fds.size(); ++i) {
    if (done[i])
      ++connected;
    else if (fds[i] >= 0) {
      ::close(fds[i]);
      fds[i] = -1;
    }
  }
  return connected;
}

bool send_all(int fd, const std::string& bytes, Clock::time_point deadline) {
  size_t off = 0;
  while (off < bytes.size()) {
    // MSG_NOSIGNAL makes a write to a peer that has closed return an error instead of raising
    // SIGPIPE.
    ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n > 0) {
      off += static_cast<size_t>(n);
      continue;
    }
    // EAGAIN means the send buffer is full: wait for writability until the deadline, and give up
    // if none comes.
    if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
    pollfd p{fd, POLLOUT, 0};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
  }
  return true;
}

// Reads one whole response (Content-Length framed) into buf; leaves any
// extra bytes there. Returns the status, 0 on timeout or close before it.
struct Reply {
  // status stays 0 when no complete response arrived; close is set when the server sent
  // Connection: close.
  int status = 0;
  bool close = false;
};
// Returns how many bytes of buf the first response takes up, or nullopt while it is still
// incomplete. Header names are matched on a lowercased copy of the head, and a missing
// Content-Length means an empty body.
std::optional<size_t> complete_response(const std::string& buf, Reply& r) {
  size_t head_end = buf.find("\r\n\r\n");
  if (head_end == std::string::npos) return std::nullopt;
  std::string head = buf.substr(0, head_end);
  for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  size_t length = 0;
  size_t cl = head.find("\r\ncontent-length:");
  // 17 is the length of "\r\ncontent-length:", so strtoul starts at the value, skipping any spaces
  // before it.
  if (cl != std::string::npos) length = std::strtoul(head.c_str() + cl + 17, nullptr, 10);
  if (buf.size() < head_end + 4 + length) return std::nullopt;
  // The status code starts at offset 9 of a line such as "HTTP/1.1 200 OK"; a head of 12
  // characters or fewer is too short to hold one, so it counts as 0.
  r.status = head.size() > 12 ? std::atoi(head.c_str() + 9) : 0;
  r.close = head.find("\r\nconnection: close") != std::string::npos;
  return head_end + 4 + length;
}

Reply read_reply(int fd, std::string& buf, Clock::time_point deadline) {
  Reply r;
  for (;;) {
    // The response is checked before each read, so a response left over in buf from an earlier
    // read is returned without waiting on the socket.
    if (auto used = complete_response(buf, r)) {
      // Only this response's bytes are removed; anything after it stays in buf for the next call
      // on the same keep-alive connection.
      buf.erase(0, *used);
      return r;
    }
    pollfd p{fd, POLLIN, 0};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // A timeout, a closed connection and a read error all give a default Reply whose status is 0.
    if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) return {};
    char tmp[16384];
    ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
    if (n == 0) return {};
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      return {};
    }
    buf.append(tmp, static_cast<size_t>(n));
  }
}

// A complete POST /ping with a two-byte JSON body; Content-Length matches the body so
// complete_response can frame the reply.
const std::string kPing = "POST /ping HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";

// ---- the service -------------------------------------------------------------

class Service {
 public:
  // Starts the service with a private HOME, data root, instance name and port, all taken from the
  // environment built below, and returns only once it answers a ping.
  Service(const std::string& binary, const std::filesystem::path& scratch) : port_(free_port()) {
    std::filesystem::create_directories(scratch / "home");
    std::vector<std::string> env = {
        "PATH=/usr/bin:/bin",
        "HOME=" + (scratch / "home").string(),
        "USERPROFILE=" + (scratch / "home").string(),
        "PUBLIC=" + (scratch / "home").string(),
        "QUILLMERE_ROOT_DIR=" + (scratch / "root").string(),
        "QUILLMERE_INSTANCE_NAME=http-probe-" + std::to_string(::getpid()),
        "QUILLMERE_HTTP_PORT=" + std::to_string(port_),
    };
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string out = (scratch / "service.log").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The service's stdout goes to service.log in the scratch directory, and stderr is then
    // pointed at the same file.
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char*> argv = {const_cast<char*>(binary.c_str()), nullptr};
    int rc = posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + binary + ": " + std::strerror(rc));
    auto deadline = Clock::now() + std::chrono::seconds(30);
    // Retries a one-second ping every 50 ms for up to 30 s. If the child has already exited, it
    // fails at once instead of waiting out the 30 s.
    while (Clock::now() < deadline) {
      if (ping_once(std::chrono::seconds(1))) return;
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        // The child has already been reaped here, so pid_ is cleared to keep the destructor from
        // signalling or waiting on it again.
        pid_ = -1;
        throw std::runtime_error("the service ended at start-up; see " + out);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    throw std::runtime_error("the service did not answer within 30 s; see " + out);
  }
  // Kills the service outright and reaps it. In main this runs when svc goes out of scope, before
  // the scratch directory is removed.
  ~Service() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  int port() const { return port_; }
  // waitpid with WNOHANG returns 0 only while the child is still running.
  bool alive() { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }

  // Resident memory in KiB, from /proc.
  long rss_kib() const {
    // Reads the VmRSS line of /proc/<pid>/status, whose value is in KiB. Returns -1 if that line
    // cannot be read, for example once the process has exited.
    std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(in, line))
      if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
  }

  // One POST /ping on a fresh connection: its latency, or nullopt.
  std::optional<double> ping_once(std::chrono::milliseconds timeout) const {
    // Latency is measured from before the connect, so each sample includes the TCP handshake as
    // well as the request.
    auto start = Clock::now();
    auto deadline = start + timeout;
    std::vector<int> fd = {start_connect(port_)};
    if (finish_connects(fd, deadline) != 1) return std::nullopt;
    std::string buf;
    bool ok = send_all(fd[0], kPing, deadline) && read_reply(fd[0], buf, deadline).status == 200;
    ::close(fd[0]);
    if (!ok) return std::nullopt;
    return Ms(Clock::now() - start).count();
  }

 private:
  int port_;
  pid_t pid_ = -1;
};

// Nearest-rank percentile on a sorted copy; -1 when there are no samples. For example, 100 samples
// at p = 0.99 give index ceil(99) - 1 = 98, and 10 samples at p = 0.5 give index 4.
double percentile(std::vector<double> v, double p) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(std::ceil(p * static_cast<double>(v.size()))) - 1;
  return v[std::min(i, v.size() - 1)];
}

// ---- scenarios -----------------------------------------------------------------

void hostile(const Service& svc, const Sizes& z) {
  int port = svc.port();
  // A single five-second deadline covers setting up all three kinds of hostile connection.
  auto setup_deadline = Clock::now() + std::chrono::seconds(5);
  // Half a head each.
  std::vector<int> half;
  for (int i = 0; i < z.half_heads; ++i) half.push_back(start_connect(port));
  int half_ok = finish_connects(half, setup_deadline);
  for (int fd : half)
    if (fd >= 0) send_all(fd, "POST /ping HTTP/1.1\r\nHost: 127.0.0.1\r\n", setup_deadline);
  // Idle in keep-alive after one answered request.
  std::vector<int> idle;
  for (int i = 0; i < z.idle_keep_alive; ++i) idle.push_back(start_connect(port));
  int idle_connected = finish_connects(idle, setup_deadline);
  // Each idle connection gets one full request and waits at most 200 ms for its answer, then stays
  // open with nothing more sent.
  int idle_ok = 0;
  for (int fd : idle) {
    if (fd < 0) continue;
    std::string buf;
    if (send_all(fd, kPing, setup_deadline) &&
        read_reply(fd, buf, std::min(setup_deadline, Clock::now() + std::chrono::milliseconds(200))).status == 200)
      ++idle_ok;
  }
  // Tricklers: one header byte a second, forever.
  std::vector<int> trickle;
  for (int i = 0; i < z.tricklers; ++i) trickle.push_back(start_connect(port));
  int trickle_ok = finish_connects(trickle, setup_deadline);
  std::atomic<bool> stop{false};
  std::thread trickler([&] {
    // The head never contains a blank line, even when pos wraps around, so the server never sees
    // the end of the head.
    const std::string head = "POST /ping HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + std::string(4096, 'a');
    size_t pos = 0;
    while (!stop) {
      for (int fd : trickle)
        if (fd >= 0) ::send(fd, head.data() + pos % head.size(), 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      ++pos;
      // Sleeps in 50 ms steps so that about one byte a second goes out on each connection, while a
      // stop request still ends the thread within about 50 ms.
      for (int i = 0; i < 20 && !stop; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });

  std::vector<double> lat;
  int unanswered = 0;
  auto start = Clock::now();
  for (int i = 0; i < z.normal_requests; ++i) {
    // The normal client runs while all the hostile connections are still open, so its latency
    // shows how much they cost.
    auto ms = svc.ping_once(std::chrono::seconds(5));
    if (ms)
      lat.push_back(*ms);
    else if (++unanswered >= 3)
      break;  // the server is stalled; waiting out every request says nothing more
  }
  double window = Ms(Clock::now() - start).count();
  stop = true;
  trickler.join();
  std::printf("hostile: %d/%d half heads, %d/%d idle keep-alive (%d connected), %d/%d tricklers in place\n", half_ok,
              z.half_heads, idle_ok, z.idle_keep_alive, idle_connected, trickle_ok, z.tricklers);
  std::printf("hostile: normal client %zu/%d answered%s in %.0f ms; p50 %.1f ms, p99 %.1f ms, max %.1f ms\n",
              lat.size(), z.normal_requests, unanswered ? " (gave up after 3 unanswered)" : "", window,
              percentile(lat, 0.5), unanswered ? 5000.0 : percentile(lat, 0.99), percentile(lat, 1.0));
  // The hostile connections are closed only after the trickler thread has joined, so it never
  // sends on a descriptor that has been closed.
  close_all(half);
  close_all(idle);
  close_all(trickle);
}

void burst(const Service& svc, const Sizes& z) {
  auto start = Clock::now();
  auto deadline = start + std::chrono::seconds(5);
  std::vector<int> fds;
  // Sockets that could not even be created are counted with the refused connections.
  int no_socket = 0;
  for (int i = 0; i < z.burst; ++i) {
    int fd = start_connect(svc.port());
    if (fd < 0) ++no_socket;
    fds.push_back(fd);
  }
  // Each connection: wait for the connect, send, read one reply.
  enum State : char { Connecting, Reading, Done, Failed };
  // All connections move through a single poll loop: Connecting waits for POLLOUT, then sends the
  // ping and becomes Reading; Reading ends as Done or Failed.
  std::vector<State> state(fds.size(), Connecting);
  std::vector<std::string> bufs(fds.size());
  int answered = 0, refused = no_socket;
  double last_answer = 0;
  for (size_t i = 0; i < fds.size(); ++i)
    if (fds[i] < 0) state[i] = Failed;
  while (Clock::now() < deadline) {
    std::vector<pollfd> p;
    std::vector<size_t> idx;
    for (size_t i = 0; i < fds.size(); ++i) {
      if (state[i] == Connecting) p.push_back({fds[i], POLLOUT, 0});
      else if (state[i] == Reading) p.push_back({fds[i], POLLIN, 0});
      else continue;
      idx.push_back(i);
    }
    if (p.empty()) break;
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
    if (::poll(p.data(), p.size(), std::max(left, 1)) <= 0) continue;
    for (size_t k = 0; k < p.size(); ++k) {
      if (!p[k].revents) continue;
      size_t i = idx[k];
      if (state[i] == Connecting) {
        int err = 0;
        socklen_t len = sizeof err;
        ::getsockopt(fds[i], SOL_SOCKET, SO_ERROR, &err, &len);
        // send_all may block this loop until the shared deadline, but a ping this small fits in
        // the socket buffer of a freshly connected socket.
        if (err || !send_all(fds[i], kPing, deadline)) {
          state[i] = Failed;
          ++refused;
        } else {
          state[i] = Reading;
        }
        continue;
      }
      char tmp[4096];
      ssize_t n = ::recv(fds[i], tmp, sizeof tmp, 0);
      if (n <= 0) {
        // With EAGAIN on a spurious wake-up the connection stays in Reading; a close (n == 0) or
        // any other error marks it failed.
        if (n < 0 && errno == EAGAIN) continue;
        state[i] = Failed;
        ++refused;
        continue;
      }
      bufs[i].append(tmp, static_cast<size_t>(n));
      Reply r;
      // Any complete response ends the connection, but only a 200 counts as answered; last_answer
      // records how long after the start the last response came.
      if (complete_response(bufs[i], r)) {
        state[i] = Done;
        if (r.status == 200) ++answered;
        last_answer = Ms(Clock::now() - start).count();
      }
    }
  }
  int pending = 0;
  // Connections still Connecting or Reading when the five seconds run out are reported as still
  // waiting.
  for (auto s : state) pending += s == Connecting || s == Reading;
  std::printf("burst: %d connections at once: %d answered 200 within 5 s (last at %.0f ms), %d refused or reset, %d "
              "still waiting\n",
              z.burst, answered, last_answer, refused, pending);
  close_all(fds);
}

void big_heads(Service& svc, const Sizes& z) {
  // A baseline taken before any big head is sent, for comparison with the peak and the value
  // after.
  long before = svc.rss_kib();
  std::vector<int> fds;
  for (int i = 0; i < z.big_heads; ++i) fds.push_back(start_connect(svc.port()));
  finish_connects(fds, Clock::now() + std::chrono::seconds(5));
  std::vector<std::thread> senders;
  std::atomic<int> got431{0}, other{0}, none{0};
  std::atomic<long> peak{before};
  for (int fd : fds) {
    if (fd < 0) continue;
    senders.emplace_back([&, fd] {
      auto deadline = Clock::now() + std::chrono::seconds(15);
      // Each line is 102 bytes ("X-Filler: ", 90 filler bytes, CRLF). The first block starts with
      // a request line and is filled to just over 64 KiB; later chunks of the same size hold only
      // filler lines.
      std::string line = "X-Filler: " + std::string(90, 'f') + "\r\n";
      std::string block = "GET /test HTTP/1.1\r\nHost: 127.0.0.1\r\n";
      while (block.size() < (64 << 10)) block += line;
      std::string rest;
      while (rest.size() < (64 << 10)) rest += line;
      // Sends until the server answers or stops reading.
      size_t sent = 0;
      bool ok = send_all(fd, block, deadline);
      sent += block.size();
      // With the default 4 MiB this is about 64 chunks. The loop stops early once the socket turns
      // readable, or when a chunk cannot be sent within 2 s because the server stopped reading.
      while (ok && sent < z.big_head_bytes) {
        pollfd p{fd, POLLIN, 0};
        // A zero timeout only checks; POLLIN also fires when the server has closed its side.
        if (::poll(&p, 1, 0) > 0) break;  // an answer came
        ok = send_all(fd, rest, std::min(deadline, Clock::now() + std::chrono::seconds(2)));
        sent += rest.size();
        // Each client samples the service's memory after every chunk and raises the shared peak
        // with a compare-exchange loop, so the largest sample survives races between threads.
        long now = svc.rss_kib();
        long prev = peak.load();
        while (now > prev && !peak.compare_exchange_weak(prev, now)) {
        }
      }
      std::string buf;
      // A client that sent all its bytes still waits up to its 15 s deadline for an answer; no
      // answer at all counts as none.
      Reply r = read_reply(fd, buf, deadline);
      if (r.status == 431)
        ++got431;
      else if (r.status)
        ++other;
      else
        ++none;
    });
  }
  for (auto& t : senders) t.join();
  close_all(fds);
  // The service gets a moment to drop the closed connections.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  long after = svc.rss_kib();
  std::printf("big heads: %d clients x %zu KiB of header lines: %d got 431, %d another status, %d no answer; "
              "resident memory %ld KiB before, %ld KiB peak, %ld KiB after\n",
              z.big_heads, z.big_head_bytes >> 10, got431.load(), other.load(), none.load(), before, peak.load(),
              after);
}

void ping_throughput(const Service& svc, const Sizes& z) {
  std::atomic<bool> go{false}, stop{false};
  // Each client writes only its own latency vector and error count, so the threads share nothing
  // while they run.
  std::vector<std::vector<double>> lat(static_cast<size_t>(z.ping_clients));
  std::vector<long> errors(static_cast<size_t>(z.ping_clients), 0);
  std::vector<std::thread> clients;
  for (int c = 0; c < z.ping_clients; ++c) {
    clients.emplace_back([&, c] {
      auto& mine = lat[static_cast<size_t>(c)];
      // Space is reserved up front so the vector does not reallocate in the middle of a timed run.
      mine.reserve(1 << 17);
      int fd = -1;
      std::string buf;
      while (!go) std::this_thread::yield();
      while (!stop) {
        auto t0 = Clock::now();
        auto deadline = t0 + std::chrono::seconds(5);
        // A new connection is opened only when there is none; otherwise requests reuse the
        // keep-alive connection and its leftover buffer.
        if (fd < 0) {
          std::vector<int> one = {start_connect(svc.port())};
          // A failed connect counts as an error and is retried at once on the next pass of the
          // loop.
          if (finish_connects(one, deadline) != 1) {
            ++errors[static_cast<size_t>(c)];
            continue;
          }
          fd = one[0];
          buf.clear();
        }
        Reply r;
        if (send_all(fd, kPing, deadline)) r = read_reply(fd, buf, deadline);
        if (r.status != 200) ++errors[static_cast<size_t>(c)];
        else mine.push_back(Ms(Clock::now() - t0).count());
        // The connection is dropped after a failed request or when the server asks to close, and
        // the next pass reconnects.
        if (r.status != 200 || r.close) {
          ::close(fd);
          fd = -1;
        }
      }
      if (fd >= 0) ::close(fd);
    });
  }
  auto start = Clock::now();
  go = true;
  std::this_thread::sleep_for(std::chrono::duration<double>(z.ping_seconds));
  stop = true;
  for (auto& t : clients) t.join();
  // Elapsed time runs until every client has joined, so requests that finish after stop are
  // included in both the count and the time.
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::vector<double> all;
  long errs = 0;
  for (size_t c = 0; c < lat.size(); ++c) {
    all.insert(all.end(), lat[c].begin(), lat[c].end());
    errs += errors[c];
  }
  std::printf("ping: %d keep-alive clients for %.1f s: %zu answers, %.0f req/s, p50 %.2f ms, p99 %.2f ms, "
              "max %.1f ms, %ld errors\n",
              z.ping_clients, seconds, all.size(), static_cast<double>(all.size()) / seconds, percentile(all, 0.5),
              percentile(all, 0.99), percentile(all, 1.0), errs);
}

void raise_descriptor_limit() {
  rlimit r{};
  // Raises the soft limit on open descriptors to the hard limit. The burst and hostile scenarios
  // open thousands of sockets, and the service, spawned afterwards, inherits the same limit.
  if (::getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur < r.rlim_max) {
    r.rlim_cur = r.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &r);
  }
  ::getrlimit(RLIMIT_NOFILE, &r);
  // Reads the limit back, so the printed value is the one in force even if setrlimit failed.
  std::printf("descriptor limit: %llu (the service inherits it)\n", static_cast<unsigned long long>(r.rlim_cur));
}

}  // namespace

int main(int argc, char** argv) {
  std::string binary = VELQ_AGENT_BINARY;
  Sizes sizes;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--binary" && i + 1 < argc)
      binary = argv[++i];
    else if (a == "--smoke")
      sizes = smoke_sizes();
    else {
      // Any unknown argument, or --binary without a path, ends the run with status 2.
      std::fprintf(stderr, "usage: %s [--binary PATH] [--smoke]\n", argv[0]);
      return 2;
    }
  }
  ::signal(SIGPIPE, SIG_IGN);
  raise_descriptor_limit();
  // The scratch directory name includes this process id, so two probes running at once do not
  // share a data root.
  auto scratch = std::filesystem::temp_directory_path() / ("velq-http-probe-" + std::to_string(::getpid()));
  int rc = 0;
  try {
    Service svc(binary, scratch);
    std::printf("service %s on 127.0.0.1:%d\n", binary.c_str(), svc.port());
    std::fflush(stdout);
    hostile(svc, sizes);
    std::fflush(stdout);
    burst(svc, sizes);
    std::fflush(stdout);
    big_heads(svc, sizes);
    std::fflush(stdout);
    ping_throughput(svc, sizes);
    // Checks that the service survived all four scenarios; a service that died is reported with
    // exit status 1.
    if (!svc.alive()) {
      std::printf("the service ended during the probe\n");
      rc = 1;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "http probe: %s\n", e.what());
    rc = 1;
  }
  std::error_code ignored;
  // Removed after svc has been destroyed and the service killed; errors are ignored so cleanup
  // never changes the exit status.
  std::filesystem::remove_all(scratch, ignored);
  return rc;
}
