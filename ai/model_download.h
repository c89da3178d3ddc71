#pragma once
// Catalogue models come from the model hub through the download program;
// the service never speaks to the hub itself and judges a download only by
// the files it leaves: the model and its ".download.success" marker.

#include <optional>
#include <string>
#include <vector>

#include "ai/local_runtime_config.h"

namespace velq::ai {

// Chooses the mirror for every later download: from now on the download
// program's environment holds HF_ENDPOINT = config.mirror_url. The service's
// own environment never changes. Returns true.
bool setHuggingFaceMirror();
bool hugging_face_mirror_chosen();

// The catalogue-model command: program, Python home, its "Lib" folder,
// repository id, file name, "velquarin", and "HF-MIRROR" when the network
// region is "china".
std::vector<std::string> download_command(const LocalRuntimeConfig& config, const std::string& repository_id,
                                          const std::string& file_name, const std::string& network);
// The runtime packages lie in one repository of the model hub.
inline constexpr const char* kRuntimePackageRepository = "brindlemarsh/gemma-3-12b-it-gguf";

// A runtime package's command: program, Python home, its "Lib" folder, the
// package repository, file name, mode ("llm-server" or "embedding-server"),
// and "HF-MIRROR" when mirror is true.
std::vector<std::string> package_download_command(const LocalRuntimeConfig& config, const std::string& file_name,
                                                  const std::string& mode, bool mirror);

// Runs the download program with argv (from one of the commands above) and
// waits until it ends, its output in <data root>/model-download-<file
// name>.log. Its exit status is logged on standard output and not acted on:
// callers judge the outcome by the files it leaves. A download of the same
// file that an earlier run started and that still runs (its record) is
// waited for instead, as long as its partial files or the model keep
// changing; after config.download_stall_timeout without a change it is
// stopped (identity checked) and the program started anew. 0 when it ran,
// -1 when it could not be started (or a stalled one would not end).
int run_download_program(const LocalRuntimeConfig& config, const std::vector<std::string>& argv);

// The download program's environment: nullopt (ours) until the mirror was
// chosen, then ours with HF_ENDPOINT.
std::optional<std::vector<std::string>> download_environment(const LocalRuntimeConfig& config);

// Runs the download program for one catalogue model and waits until it
// ends, its output in <data root>/model-download-<file name>.log. 0 when it
// ran (whatever it did), -1 when it could not be started.
int download_hf_model(const LocalRuntimeConfig& config, const std::string& repository_id, const std::string& file_name,
                      const std::string& network);

// The job for a model that is not downloaded yet: claims the row's download
// (a row already downloading ends the job at once), runs the program, checks
// the disk, and when the model is now downloaded stops our running chat
// server and starts the new model. The claim is released whenever the job
// ends without the row downloaded, so a failed download can be retried.
void download_and_start(const LocalRuntimeConfig& config, const std::string& key, const std::string& network);

}  // namespace velq::ai
