#pragma once
// What the local model runtime needs to know about this machine and this
// run: the folders, ports and addresses that start-up reads from the
// settings. Every path of the runtime's files is made here, from these
// values, and nowhere else.
//
// Layout under the data root R:
//   R/local-models/<repository id>/<file name>            a catalogue model
//   ... same path + ".download.success"                   written last by the download program
//   R/local-models/<repository id>/.cache/huggingface/download/<file name>*.incomplete
//                                                         partial files while it runs
//   R/local-models/bin/download-release/huggingface_download   the download program
//   R/local-models/bin/download-release/python                  its Python home
//   R/local-models/bin/llm-server-deploy-package/velquarin-local-llm, embedding-server
//   R/embeddings/nomic-embed-text-v1.5.Q4_0.gguf           the embedding model
//   R/local-models/bin/download-release.zip, llm-server-deploy-package.zip, cuda12.zip
//   R/embeddings-package.zip                               package archives, kept after unpacking
//   R/local-models/bin/llm-server-deploy-package/ggml-cuda.so   marker of the GPU add-on
//   R/llm-server.log, R/embedding-server.log, R/model-download.log (and *.err.log)
//   R/child-processes/<role>                               which process a server or download of ours is
//                                                          (llm-server, embedding-server, download-<file name>)
// Links handed to the servers: <public>/Documents/Velquarin/temp_bin/<file name>

#include <chrono>
#include <string>

namespace velq::ai {

inline constexpr int kDefaultLlmServerPort = 8080;
inline constexpr const char* kLlmServerProgramName = "velquarin-local-llm";
inline constexpr const char* kEmbeddingServerProgramName = "embedding-server";
inline constexpr const char* kEmbeddingModelFileName = "nomic-embed-text-v1.5.Q4_0.gguf";
inline constexpr const char* kDownloadSuccessSuffix = ".download.success";
inline constexpr const char* kPartialSuffix = ".incomplete";
inline constexpr const char* kGpuAddOnMarkerName = "ggml-cuda.so";

struct LocalRuntimeConfig {
  std::string data_root;
  // Base of the public folder (PUBLIC, else the home folder).
  std::string public_folder;
  int llm_server_port = kDefaultLlmServerPort;
  int embedding_server_port = 9099;
  std::chrono::milliseconds server_stop_timeout{std::chrono::seconds(5)};
  // How long a download program that an earlier run started may go without
  // its files growing before it is given up and started again.
  std::chrono::milliseconds download_stall_timeout{std::chrono::minutes(10)};
  // HF_ENDPOINT of the download program once the mirror was chosen.
  std::string mirror_url;

  std::string local_models_dir() const { return data_root + "/local-models"; }
  std::string bin_dir() const { return local_models_dir() + "/bin"; }
  std::string server_package_dir() const { return bin_dir() + "/llm-server-deploy-package"; }
  std::string llm_server_program() const { return server_package_dir() + "/" + kLlmServerProgramName; }
  std::string embedding_server_program() const { return server_package_dir() + "/" + kEmbeddingServerProgramName; }
  std::string download_release_dir() const { return bin_dir() + "/download-release"; }
  std::string download_program() const { return download_release_dir() + "/huggingface_download"; }
  std::string python_home() const { return download_release_dir() + "/python"; }
  std::string python_lib() const { return python_home() + "/Lib"; }
  // The release package's Base64 text of the download program.
  std::string download_program_base64() const { return download_release_dir() + "/huggingface_download_base64"; }
  std::string embeddings_dir() const { return data_root + "/embeddings"; }
  std::string embedding_model() const { return embeddings_dir() + "/" + kEmbeddingModelFileName; }
  std::string release_archive() const { return bin_dir() + "/download-release.zip"; }
  std::string server_package_archive() const { return bin_dir() + "/llm-server-deploy-package.zip"; }
  std::string gpu_add_on_archive() const { return bin_dir() + "/cuda12.zip"; }
  std::string embeddings_package_archive() const { return data_root + "/embeddings-package.zip"; }
  std::string gpu_add_on_marker() const { return server_package_dir() + "/" + kGpuAddOnMarkerName; }
  std::string model_path(const std::string& repository_id, const std::string& file_name) const {
    return local_models_dir() + "/" + repository_id + "/" + file_name;
  }
  std::string partial_dir(const std::string& repository_id) const {
    return local_models_dir() + "/" + repository_id + "/.cache/huggingface/download";
  }
  std::string public_model_dir() const { return public_folder + "/Documents/Velquarin/temp_bin"; }
  // Records of the servers and download programs we started, which may
  // outlive the run that started them.
  std::string child_records_dir() const { return data_root + "/child-processes"; }
  // Output of a child program: <data root>/<name>.log for standard output,
  // <name>.err.log for standard error.
  std::string log_path(const std::string& name) const { return data_root + "/" + name + ".log"; }
  std::string error_log_path(const std::string& name) const { return data_root + "/" + name + ".err.log"; }
};

}  // namespace velq::ai
