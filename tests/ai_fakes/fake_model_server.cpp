// A stand-in for the chat and embedding servers: records its argv in
// <data root>/fake-server-starts.log, listens on 127.0.0.1 at the port after
// "--port" (8080 without one). As a chat server it answers every request
// with 200 "{}". While <data root>/fake-server-ignore-term exists at its
// start it ignores SIGTERM, as a hung server would.
//
// Started with "--embedding" it serves "/embedding" and "/v1/embeddings"
// with a 768-number vector built from the words of the text (each word adds
// 1 at a place given by its hash), so equal texts get equal vectors and
// texts sharing words lie close. <data root>/fake-embedding-mode, read at
// every request, switches the replies: "767" or "384" numbers, "shape" (a
// reply of the other endpoint's shape), "notjson", "silent" (never answers).
// Each request's path and body go to <data root>/fake-embedding-requests.log.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fake_root.h"

namespace {

using nlohmann::json;

std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream s;
  s << in.rdbuf();
  std::string text = s.str();
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  return text;
}

// The request's path and body; false when the connection ends first.
bool read_request(int c, std::string& path, std::string& body) {
  std::string data;
  char buf[65536];
  size_t head_end;
  while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
    ssize_t n = ::read(c, buf, sizeof buf);
    if (n <= 0) return false;
    data.append(buf, static_cast<size_t>(n));
  }
  std::string head = data.substr(0, head_end);
  size_t sp1 = head.find(' ');
  size_t sp2 = head.find(' ', sp1 + 1);
  if (sp1 == std::string::npos || sp2 == std::string::npos) return false;
  path = head.substr(sp1 + 1, sp2 - sp1 - 1);
  size_t length = 0;
  std::string lower = head;
  for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  if (size_t at = lower.find("content-length:"); at != std::string::npos)
    length = std::strtoul(lower.c_str() + at + 15, nullptr, 10);
  body = data.substr(head_end + 4);
  while (body.size() < length) {
    ssize_t n = ::read(c, buf, sizeof buf);
    if (n <= 0) return false;
    body.append(buf, static_cast<size_t>(n));
  }
  return true;
}

std::vector<float> vector_of(const std::string& text, size_t count) {
  std::vector<float> v(count, 0.0f);
  std::string word;
  auto flush = [&] {
    if (word.empty()) return;
    uint64_t h = 1469598103934665603ull;
    for (unsigned char ch : word) h = (h ^ ch) * 1099511628211ull;
    v[h % count] += 1.0f;
    word.clear();
  };
  for (unsigned char ch : text) {
    if (std::isalnum(ch))
      word.push_back(static_cast<char>(std::tolower(ch)));
    else
      flush();
  }
  flush();
  return v;
}

std::string reply_body(const std::string& path, const std::string& request, const std::string& mode) {
  json body = json::parse(request, nullptr, false);
  std::string text;
  if (path == "/embedding" && body.is_object() && body["content"].is_string()) text = body["content"];
  if (path == "/v1/embeddings" && body.is_object() && body["input"].is_array() && !body["input"].empty() &&
      body["input"][0].is_string())
    text = body["input"][0];
  if (mode == "notjson") return "<html>busy</html>";
  size_t count = mode == "767" ? 767 : mode == "384" ? 384 : 768;
  json vector = vector_of(text, count);
  bool v1 = path == "/v1/embeddings";
  if (mode == "shape") v1 = !v1;
  if (v1) return json{{"embeddings", json::array({vector})}, {"model", "fake"}}.dump();
  return json::array({{{"index", 0}, {"embedding", json::array({vector})}}}).dump();
}

[[noreturn]] void serve_embeddings(int fd, const std::filesystem::path& root) {
  std::vector<int> held;  // connections of the silent mode, never answered
  for (;;) {
    int c = ::accept(fd, nullptr, nullptr);
    if (c < 0) continue;
    std::string path, body;
    if (!read_request(c, path, body)) {
      ::close(c);
      continue;
    }
    {
      std::ofstream log(root / "fake-embedding-requests.log", std::ios::app);
      log << path << '\t' << body << '\n';
    }
    std::string mode = read_text(root / "fake-embedding-mode");
    if (mode == "silent") {
      held.push_back(c);
      continue;
    }
    std::string answer = reply_body(path, body, mode);
    std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                        std::to_string(answer.size()) + "\r\nConnection: close\r\n\r\n" + answer;
    size_t sent = 0;
    while (sent < reply.size()) {
      ssize_t n = ::write(c, reply.data() + sent, reply.size() - sent);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    ::close(c);
  }
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  auto root = fake::data_root();
  if (std::filesystem::exists(root / "fake-server-ignore-term")) ::signal(SIGTERM, SIG_IGN);
  int port = 8080;
  bool embedding = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc) port = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--embedding") == 0) embedding = true;
  }

  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    fake::append_record(root / "fake-server-starts.log", argc, argv, "BIND-FAILED");
    return 3;
  }
  // Recorded before it listens: a test that sees the port listening finds
  // the record already there.
  fake::append_record(root / "fake-server-starts.log", argc, argv);
  if (::listen(fd, 16) != 0) return 3;
  if (embedding) serve_embeddings(fd, root);
  for (;;) {
    int c = ::accept(fd, nullptr, nullptr);
    if (c < 0) continue;
    char buf[4096];
    (void)::read(c, buf, sizeof buf);
    const char reply[] = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
    (void)::write(c, reply, sizeof reply - 1);
    ::close(c);
  }
}
