// A stand-in for the chat and embedding servers: records its argv in
// <data root>/fake-server-starts.log, listens on 127.0.0.1 at the port after
// "--port" (8080 without one) and answers every request with 200 "{}".
// While <data root>/fake-server-ignore-term exists at its start it ignores
// SIGTERM, as a hung server would.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "fake_root.h"

int main(int argc, char** argv) {
  auto root = fake::data_root();
  if (std::filesystem::exists(root / "fake-server-ignore-term")) ::signal(SIGTERM, SIG_IGN);
  int port = 8080;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--port") == 0) port = std::atoi(argv[i + 1]);

  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
    fake::append_record(root / "fake-server-starts.log", argc, argv, "BIND-FAILED");
    return 3;
  }
  fake::append_record(root / "fake-server-starts.log", argc, argv);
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
