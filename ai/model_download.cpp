#include "ai/model_download.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iostream>
#include <utility>

#include "ai/llm_server.h"
#include "ai/local_model_catalogue.h"
#include "common/child_record.h"
#include "common/file_util.h"
#include "platform/environment.h"
#include "platform/file_system.h"
#include "platform/process.h"
#include "platform/process_identity.h"

namespace velq::ai {
namespace {

std::atomic<bool> g_mirror_chosen{false};

// What a download of file_name has left on disk so far: each partial file
// with its size, then the model's size and whether its marker is there.
// Any change is progress.
std::vector<std::pair<std::string, int64_t>> download_footprint(const LocalRuntimeConfig& config,
                                                               const std::string& repository_id,
                                                               const std::string& file_name) {
  const std::string partial_dir = config.partial_dir(repository_id);
  std::vector<std::string> partial;
  getFilesOfDir(partial_dir, partial, file_name, kPartialSuffix);
  std::sort(partial.begin(), partial.end());
  std::vector<std::pair<std::string, int64_t>> footprint;
  for (const std::string& name : partial) footprint.emplace_back(name, getFileSize((partial_dir + "/" + name).c_str()));
  const std::string model = config.model_path(repository_id, file_name);
  footprint.emplace_back(file_name, getFileSize(model.c_str()));
  footprint.emplace_back(kDownloadSuccessSuffix, platform::is_regular_file(model + kDownloadSuccessSuffix) ? 1 : 0);
  return footprint;
}

// Waits for a download program of an earlier run to end for as long as its
// files keep changing; false once they have not changed for the configured
// bound while it still runs.
bool wait_while_progressing(const LocalRuntimeConfig& config, const platform::ProcessIdentity& id,
                            const std::string& repository_id, const std::string& file_name) {
  const auto step = std::clamp(config.download_stall_timeout / 4, std::chrono::milliseconds(10),
                               std::chrono::milliseconds(1000));
  auto footprint = download_footprint(config, repository_id, file_name);
  auto last_change = std::chrono::steady_clock::now();
  while (!platform::wait_until_ended(id, step)) {
    auto now_footprint = download_footprint(config, repository_id, file_name);
    const auto now = std::chrono::steady_clock::now();
    if (now_footprint != footprint) {
      footprint = std::move(now_footprint);
      last_change = now;
    } else if (now - last_change >= config.download_stall_timeout) {
      return false;
    }
  }
  return true;
}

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
  // argv[3] is the repository id and argv[4] the file name in every command.
  const std::string repository_id = argv.size() > 3 ? argv[3] : std::string();
  const std::string file_name = argv.size() > 4 ? argv[4] : std::string("unknown");
  const std::string log_name = "model-download-" + file_name;
  const std::string records = config.child_records_dir();
  const std::string role = "download-" + file_name;
  // A download of this file that an earlier run started and that outlived
  // it is still at work on the same files: a second one is not started; its
  // end is waited for, and judged like our own by what it leaves on disk.
  // One whose files stop growing is hung (a dead connection, say): it is
  // stopped after the bound and the download starts again.
  if (auto survivor = recorded_child(records, role)) {
    std::cout << "The download program for " << file_name << " of an earlier run still runs (pid " << survivor->pid
              << "); waiting for it" << std::endl;
    if (wait_while_progressing(config, *survivor, repository_id, file_name)) {
      forget_child(records, role, survivor->pid);
      std::cout << "Download program for " << file_name << " of an earlier run has ended" << std::endl;
      return 0;
    }
    const auto stalled_s = std::chrono::duration_cast<std::chrono::seconds>(config.download_stall_timeout).count();
    std::cout << "The download program for " << file_name << " of an earlier run (pid " << survivor->pid
              << ") made no progress for " << stalled_s << " s; stopping it and downloading again" << std::endl;
    if (!platform::stop_process(*survivor, config.server_stop_timeout)) {
      // Two programs must never write the same files.
      std::cerr << "The download program for " << file_name << " of an earlier run (pid " << survivor->pid
                << ") did not end; not downloading again" << std::endl;
      return -1;
    }
    forget_child(records, role, survivor->pid);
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
