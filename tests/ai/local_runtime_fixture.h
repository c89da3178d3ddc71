#pragma once
// A data root with the fake servers and the fake download program where the
// service looks for the real ones, a public folder beside it, and the
// records the fakes keep there.

#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "ai/gpu_info.h"
#include "ai/local_model_catalogue.h"
#include "ai/local_runtime_config.h"
#include "support/raw_http.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace velq::test {

// Copies a built program to path (made executable), creating its folders.
inline void install_program(const std::string& built, const std::filesystem::path& path) {
  std::filesystem::create_directories(path.parent_path());
  std::filesystem::copy_file(built, path, std::filesystem::copy_options::overwrite_existing);
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

// The records of one fake: one line per run, its fields split at tabs.
inline std::vector<std::vector<std::string>> fake_records(const std::filesystem::path& file) {
  std::vector<std::vector<std::string>> out;
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return out;
  std::istringstream in(read_file(file));
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> fields;
    std::istringstream f(line);
    for (std::string field; std::getline(f, field, '\t');) fields.push_back(field);
    out.push_back(fields);
  }
  return out;
}

// A model file of the given size (sparse), with or without its marker.
inline void put_model(const ai::LocalRuntimeConfig& config, const std::string& key, uint64_t size, bool marker) {
  const ai::LocalModelDetail* row = ai::find_local_model(key);
  std::string path = config.model_path(row->repository_id, row->file_name);
  write_file(path, "");
  std::filesystem::resize_file(path, size);
  if (marker) write_file(path + ".download.success", "");
}

inline void put_partial(const ai::LocalRuntimeConfig& config, const std::string& key, const std::string& suffix,
                        uint64_t size) {
  const ai::LocalModelDetail* row = ai::find_local_model(key);
  std::string path = config.partial_dir(row->repository_id) + "/" + row->file_name + suffix;
  write_file(path, "");
  std::filesystem::resize_file(path, size);
}

// SIGKILL to every process whose program lies under folder: the fakes a
// test's service started in their own process groups outlive the service.
inline void kill_programs_under(const std::string& folder) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    auto exe = std::filesystem::read_symlink(entry.path() / "exe", ec);
    if (ec || !exe.string().starts_with(folder + "/")) continue;
    ::kill(std::stoi(name), SIGKILL);
  }
}

// What a complete earlier installation leaves besides the servers and the
// embedding package: the release folder with the fake download program and
// its Python folders, and the server folder with its archive. The
// installation job then fetches and unpacks nothing.
inline void put_installed_runtime(const ai::LocalRuntimeConfig& config) {
  std::filesystem::create_directories(config.python_lib());
  install_program(VELQ_FAKE_DOWNLOAD, config.download_program());
  std::filesystem::create_directories(config.server_package_dir());
  write_file(config.server_package_archive(), "");
}

// The built-in catalogue, no graphics adapter, and a runtime under scratch
// whose chat server (a fake) listens on a free port and stops within 300 ms.
inline ai::LocalRuntimeConfig fake_runtime_config(const std::filesystem::path& scratch) {
  ai::fill_built_in_local_models();
  ai::fill_gpus_of_this_device(std::vector<uint64_t>{});
  ai::LocalRuntimeConfig config;
  config.data_root = (scratch / "root").string();
  config.public_folder = (scratch / "public").string();
  config.llm_server_port = free_loopback_port();
  config.server_stop_timeout = std::chrono::milliseconds(300);
  install_program(VELQ_FAKE_MODEL_SERVER, config.llm_server_program());
  return config;
}

}  // namespace velq::test
