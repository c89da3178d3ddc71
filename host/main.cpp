#include <csignal>
#include <cstring>

#include "host/service_main.h"
#include "host/settings.h"
#include "host/startup_config.h"
#include "ingest/pdf_worker.h"
#include "platform/environment.h"
#include "platform/parent_death.h"
#include "platform/stdio_redirect.h"

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);

  if (argc >= 2 && std::strcmp(argv[1], "--pdf-worker") == 0) {
    // Before anything else can print: the protocol owns the real stdout.
    // No pool, index or other thread is started in this mode.
    int reply_fd = velq::platform::move_stdout_to_private_fd();
    if (reply_fd < 0) return 1;
    const auto& env = velq::platform::process_env();
    // A worker never outlives the service: a worker left running after a
    // kill would go on parsing its PDF for nobody.
    auto parent = env(velq::kPdfWorkerParentVariable);
    if (!velq::platform::die_with_parent(velq::worker_parent_pid(parent ? parent->c_str() : nullptr))) return 0;
    std::vector<std::string> ignored_warnings;  // the service prints them
    const auto limit = std::chrono::seconds(velq::pdf_timeout_seconds_from(env, ignored_warnings)) +
                       velq::kWorkerOwnLimitMargin;
    return pdf_worker_main_loop(reply_fd, velq::pdf_worker_lowers_priority_from(env), limit);
  }
  return run_service(argc, argv);
}
