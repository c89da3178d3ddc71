#include <csignal>
#include <cstring>

#include "host/service_main.h"
#include "host/settings.h"
#include "ingest/pdf_worker.h"
#include "platform/environment.h"
#include "platform/stdio_redirect.h"

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);

  if (argc >= 2 && std::strcmp(argv[1], "--pdf-worker") == 0) {
    // Before anything else can print: the protocol owns the real stdout.
    // No pool, index or other thread is started in this mode.
    int reply_fd = velq::platform::move_stdout_to_private_fd();
    if (reply_fd < 0) return 1;
    return pdf_worker_main_loop(reply_fd, velq::pdf_worker_lowers_priority_from(velq::platform::process_env()));
  }
  return run_service(argc, argv);
}
