#include "ai/model_download.h"

#include <atomic>
#include <cstring>
#include <iostream>

#include "ai/llm_server.h"
#include "ai/local_model_catalogue.h"
#include "common/child_record.h"
#include "platform/environment.h"
#include "platform/process.h"
#include "platform/process_identity.h"

namespace velq::ai {
namespace {

std::atomic<bool> g_mirror_chosen{false};

}  // namespace

bool setHuggingFaceMirror() {
  g_mirror_chosen = true;
  std::cout << "Successfully set HF_ENDPOINT for model downloads" << std::endl;
  return true;
}

bool hugging_face_mirror_chosen() { return g_mirror_chosen.load(); }

std::vector<std::string> download_command(const LocalRuntimeConfig& config, const std::string& repository_id,
                                          const std::string& file_name, const std::string& network) {
  std::vector<std::string> argv = {config.download_program(), config.python_home(), config.python_lib(),
                                   repository_id, file_name, "velquarin"};
  if (network == "china") argv.push_back("HF-MIRROR");
  return argv;
}

std::vector<std::string> package_download_command(const LocalRuntimeConfig& config, const std::string& file_name,
                                                  const std::string& mode, bool mirror) {
  std::vector<std::string> argv = {config.download_program(), config.python_home(), config.python_lib(),
                                   kRuntimePackageRepository, file_name, mode};
  if (mirror) argv.push_back("HF-MIRROR");
  return argv;
}

std::optional<std::vector<std::string>> download_environment(const LocalRuntimeConfig& config) {
  if (!hugging_face_mirror_chosen()) return std::nullopt;
  return platform::environment_with({{"HF_ENDPOINT", config.mirror_url}});
}

int run_download_program(const LocalRuntimeConfig& config, const std::vector<std::string>& argv) {
  // argv[4] is the file name in every command.
  const std::string file_name = argv.size() > 4 ? argv[4] : std::string("unknown");
  const std::string log_name = "model-download-" + file_name;
  const std::string records = config.child_records_dir();
  const std::string role = "download-" + file_name;
  // A download of this file that an earlier run started and that outlived
  // it is still at work on the same files: a second one is not started; its
  // end is waited for, and judged like our own by what it leaves on disk.
  if (auto survivor = recorded_child(records, role)) {
    std::cout << "The download program for " << file_name << " of an earlier run still runs (pid " << survivor->pid
              << "); waiting for it" << std::endl;
    while (!platform::wait_until_ended(*survivor, std::chrono::minutes(10))) {
    }
    forget_child(records, role, survivor->pid);
    std::cout << "Download program for " << file_name << " of an earlier run has ended" << std::endl;
    return 0;
  }
  platform::SpawnOptions options;
  options.argv = argv;
  options.environment = download_environment(config);
  options.stdin_to = platform::Redirect::null();
  options.stdout_to = platform::Redirect::file(config.log_path(log_name));
  options.stderr_to = platform::Redirect::file(config.error_log_path(log_name));
  options.own_process_group = true;
  auto started = platform::spawn_process(options);
  if (!started.ok()) {
    std::cerr << "Cannot start " << options.argv.front() << ": " << std::strerror(started.error) << std::endl;
    return -1;
  }
  const int pid = started.child.pid;
  if (std::string error; !record_child(records, role, pid, error)) {
    std::cerr << "Cannot record the download program for " << file_name << " (pid " << pid
              << "), so it is stopped: " << error << std::endl;
    platform::stop_child(pid, std::chrono::milliseconds(0));
    forget_child(records, role, pid);
    return -1;
  }
  int status = platform::wait_for_exit(pid);
  forget_child(records, role, pid);
  std::cout << "Download program for " << file_name << " exited with status " << status << std::endl;
  return 0;
}

int download_hf_model(const LocalRuntimeConfig& config, const std::string& repository_id, const std::string& file_name,
                      const std::string& network) {
  return run_download_program(config, download_command(config, repository_id, file_name, network));
}

void download_and_start(const LocalRuntimeConfig& config, const std::string& key, const std::string& network) {
  LocalModelDetail* row = find_local_model(key);
  if (!row) {
    std::cerr << "Local model " << key << " not exist!" << std::endl;
    return;
  }
  if (!row->claim_download()) return;
  if (download_hf_model(config, row->repository_id, row->file_name, network) == 0)
    confirmLocalModelsDownloaded(config, key);
  if (!row->downloaded) {
    row->downloading = false;
    return;
  }
  stop_llm_server(config);
  if (claim_llm_server_start()) start_llm_server(config, key);
}

}  // namespace velq::ai
