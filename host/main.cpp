#include <csignal>
#include <cstring>

#include "ingest/pdf_worker.h"
#include "platform/stdio_redirect.h"

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);

  if (argc >= 2 && std::strcmp(argv[1], "--pdf-worker") == 0) {
    // Before anything else can print: the protocol owns the real stdout.
    int reply_fd = velq::platform::move_stdout_to_private_fd();
    if (reply_fd < 0) return 1;
    return pdf_worker_main_loop(reply_fd);
  }
  return 0;
}
