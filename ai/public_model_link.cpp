/*
 * Exposes a model file inside the public model folder by hard-linking it there. In order, it
 * checks that the source is a regular file, that the public folder is set, that the name is a
 * plain name, and that the folder can be created, then it removes any old link and makes the new
 * one. Each failure prints one line and returns an empty string. Filesystem and other standard
 * exceptions are caught and reported the same way.
 */
#include "ai/public_model_link.h"

#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>

#include "platform/append_file.h"
#include "platform/file_system.h"
#include "platform/hard_link.h"
#include "platform/private_folder.h"

namespace velq::ai {

std::string MapModelToPublicSpace(const LocalRuntimeConfig& config, const std::string& source_path,
                                  const std::string& file_name) {
  try {
    std::string source = std::filesystem::path(source_path).lexically_normal().string();
    std::error_code ec;
    // The error_code overload makes a failed status query count as "not found" instead of
    // throwing.
    if (!std::filesystem::is_regular_file(source, ec)) {
      std::cout << "Error: Source model not found at " << source << std::endl;
      return "";
    }
    if (config.public_folder.empty()) {
      std::cerr << "Error: PUBLIC not set." << std::endl;
      return "";
    }
    // These names are refused because "..", or any name holding "/", would put the link outside
    // the model folder.
    if (file_name.empty() || file_name == "." || file_name == ".." || file_name.find('/') != std::string::npos) {
      std::cerr << "Error: invalid model file name \"" << file_name << "\"" << std::endl;
      return "";
    }
    std::string folder = config.public_model_dir();
    if (int err = platform::create_directories(folder, 0700)) {
      std::cerr << "Filesystem error: cannot create " << folder << ": " << std::strerror(err) << std::endl;
      return "";
    }
    // Links to the user's models: the folder is the user's alone, also when
    // it was made earlier with a wider mode.
    (void)platform::make_folder_private(folder);
    std::string link = folder + "/" + file_name;
    // The old path is removed first so that the new link can take its name.
    if (int err = platform::remove_file(link)) {
      std::cerr << "Filesystem error: cannot remove " << link << ": " << std::strerror(err) << std::endl;
      return "";
    }
    platform::LinkResult made = platform::make_hard_link(source, link);
    if (made.ok()) {
      std::cout << "[Success] Model mapped to: " << link << std::endl;
      return link;
    }
    std::cerr << "Error: CreateHardLinkW failed, error code = " << made.error << std::endl;
    // Hard links cannot span file systems, so the source must sit on the same volume as the public
    // folder.
    if (made.cross_device) std::cerr << "Cannot create hard link across different drives." << std::endl;
    return "";
  } catch (const std::filesystem::filesystem_error& e) {
    std::cerr << "Filesystem error: " << e.what() << std::endl;
  } catch (const std::exception& e) {
    std::cerr << "Exception: " << e.what() << std::endl;
  }
  return "";
}

}  // namespace velq::ai
