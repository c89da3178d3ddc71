/*
 * Installs the local runtime's packages, and every package follows the same path. The archive is
 * fetched if absent and checked against a pinned SHA-256. It is then unpacked into a
 * "<name>.staging" folder beside the target, and the one expected folder is given its mode and
 * renamed into place before the staging folder is removed. Because the target appears only through
 * that rename, an existing target folder is what marks a package as installed.
 * install_runtime_packages runs the release package first, then checks the download prerequisites,
 * then installs the server and embeddings packages. The GPU add-on is installed by
 * download_and_unzip_cuda, which the server step may queue.
 */
#include "ai/runtime_install.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>

#include "ai/model_download.h"
#include "common/base64_file.h"
#include "common/download.h"
#include "common/file_util.h"
#include "common/zip_extract.h"
#include "platform/append_file.h"
#include "platform/durable_io.h"
#include "platform/file_system.h"
#include "platform/folder_walk.h"
#include "platform/path_name.h"

namespace velq::ai {
namespace {

// Owner-only access: used for staging folders and for the embeddings folder.
constexpr mode_t kPrivateFolderMode = 0700;
// Other users may read and enter program folders, but only the owner may write to them.
constexpr mode_t kProgramFolderMode = 0755;
constexpr const char* kStagingSuffix = ".staging";
// The file inside the server folder that holds the server program as Base64 text.
constexpr const char* kServerProgramBase64 = "velquarin-local-llm-base";
constexpr const char* kEmbeddingsPackageFile = "embeddings-package.zip";
constexpr const char* kGpuAddOnFile = "cuda12.zip";

// Only exactly 64 characters of 0-9 and a-f pass. An upper-case digest such as one containing
// "AB", or a 63-character one, is refused.
bool is_sha256_hex(const std::string& text) {
  if (text.size() != 64) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// Removes parent/name with everything in it, never following a link.
bool remove_below(const std::string& parent, const std::string& name) {
  return platform::remove_tree_below(parent, name);
}

// The mode is set through the descriptor that was opened, and the call returns an error number,
// with 0 on success.
int set_folder_mode(const std::string& path, mode_t mode) {
  platform::FdResult folder = platform::open_folder(path);
  if (!folder.ok()) return folder.error;
  return platform::set_mode(folder.fd.get(), mode);
}

// True when the archive's digest is the pinned one. Without a usable pin
// the archive is refused and kept (a pin set later makes it usable); an
// archive that differs from its pin is deleted, so the next start fetches
// it again.
bool archive_matches_pin(const std::string& archive, const PackagePin& pin) {
  if (pin.sha256.empty()) {
    std::cerr << pin.setting << " is not set: " << archive << " is not unpacked" << std::endl;
    return false;
  }
  if (!is_sha256_hex(pin.sha256)) {
    std::cerr << pin.setting << " is not a SHA-256 digest in lower-case hex: " << archive << " is not unpacked"
              << std::endl;
    return false;
  }
  // tryFileSHA256 returns nullopt when the file cannot be read. An empty optional never equals the
  // pin, so an unreadable archive is deleted just like a mismatching one.
  std::optional<std::string> digest = tryFileSHA256(archive);
  if (digest == pin.sha256) return true;
  std::cerr << archive << (digest ? " does not match " : " cannot be read to check it against ") << pin.setting
            << "; deleted" << std::endl;
  platform::remove_file(archive);
  return false;
}

// Unpacks a verified archive into a fresh staging folder <parent>/<name>.staging.
// Returns the staging folder; nullopt after a line when an entry could not
// be unpacked (a refused path or link included): the archive and the
// staging folder are deleted then.
std::optional<std::string> unpack_to_staging(const std::string& archive, const std::string& parent,
                                             const std::string& name) {
  // Any staging folder left from an interrupted earlier run is cleared first, so old entries
  // cannot mix into this unpack.
  const std::string staging_name = name + kStagingSuffix;
  const std::string staging = parent + "/" + staging_name;
  if (!remove_below(parent, staging_name) || platform::create_directories(staging, kPrivateFolderMode) != 0) {
    std::cerr << "Cannot prepare the staging folder " << staging << std::endl;
    return std::nullopt;
  }
  // unZip returns nonzero when any entry fails, and the whole unpack is then discarded.
  if (unZip(staging, archive) != 0) {
    std::cerr << archive << " does not unpack completely; deleted" << std::endl;
    remove_below(parent, staging_name);
    platform::remove_file(archive);
    return std::nullopt;
  }
  return staging;
}

// Renames <staging>/<name> to <parent>/<name> with the given mode and
// removes the staging folder. An archive without that folder installs
// nothing.
bool move_into_place(const std::string& staging, const std::string& parent, const std::string& name, mode_t mode) {
  const std::string staged = staging + "/" + name;
  const std::string target = parent + "/" + name;
  bool ok = false;
  if (!platform::is_folder(staged)) {
    std::cerr << "The package holds no folder " << name << "; nothing installed" << std::endl;
  } else if (int err = set_folder_mode(staged, mode)) {
    std::cerr << "Cannot set the mode of " << staged << ": " << std::strerror(err) << std::endl;
  } else if (int err = platform::rename_durably(staged, target)) {
    std::cerr << "Cannot move " << staged << " to " << target << ": " << std::strerror(err) << std::endl;
  } else {
    ok = true;
  }
  // The staging folder is removed in every branch, so neither a failed nor a successful move
  // leaves it behind.
  remove_below(parent, std::string(platform::base_name(staging)));
  return ok;
}

// Runs the download program for a package unless its archive is there
// already; true when the archive is there afterwards.
bool fetch_package(const LocalRuntimeConfig& config, const std::string& archive, const std::string& file_name,
                   const std::string& mode, bool mirror) {
  // The archive is checked again after the program runs because the program's own result is not
  // read. Its presence is the only sign of success.
  if (!platform::is_regular_file(archive)) run_download_program(config, package_download_command(config, file_name, mode, mirror));
  if (platform::is_regular_file(archive)) return true;
  std::cerr << "The download program left no " << archive << std::endl;
  return false;
}

// Decodes the server program's Base64 text into the embedding server.
void decode_embedding_server(const std::string& server_folder) {
  if (convert_base64_to_exe(server_folder + "/" + kServerProgramBase64,
                            server_folder + "/" + kEmbeddingServerProgramName) != 0)
    std::cerr << "convert velquarin-local-llm from base64 to " << kEmbeddingServerProgramName << " error!"
              << std::endl;
}

HttpError fetch_release_archive(const LocalRuntimeConfig& config, const RuntimePackages& packages,
                                const HttpClient& client) {
  std::string base = packages.release_base_url;
  while (!base.empty() && base.back() == '/') base.pop_back();
  DownloadRequest request;
  request.url = base + "/download-release.zip";
  request.target_path = config.release_archive();
  // The pin is passed to the download itself, and a mismatch comes back as the checksum error
  // handled by the caller.
  request.sha256 = packages.release.sha256;
  request.limits = download_limits();
  request.limits.connect_timeout = packages.download_timeout;
  // A host that sends no byte for the timeout ends the fetch, on our own
  // clock: the transfer library's low-speed check averages over a window
  // and fires seconds late. A host that trickles meets the downloads'
  // throughput floor instead.
  request.limits.read_timeout = packages.download_timeout;
  return download_file(client, request);
}

}  // namespace

bool install_release_package(const LocalRuntimeConfig& config, const RuntimePackages& packages,
                             const HttpClient& client) {
  const std::string bin = config.bin_dir();
  // An existing folder means the package is installed, and nothing is fetched or checked again.
  if (platform::is_folder(config.download_release_dir())) return true;
  const std::string archive = config.release_archive();
  if (!platform::is_regular_file(archive)) {
    if (packages.release_base_url.empty()) {
      // The usual state of a build without packages, not an error.
      std::cout << "QUILLMERE_RELEASE_BASE_URL is not set: the release package cannot be fetched" << std::endl;
      return false;
    }
    if (!packages.release_base_url.starts_with("https://")) {
      std::cerr << "QUILLMERE_RELEASE_BASE_URL is not an https:// address: the release package is not fetched"
                << std::endl;
      return false;
    }
    // Fetching what could not be checked afterwards is of no use.
    if (!is_sha256_hex(packages.release.sha256)) {
      std::cerr << packages.release.setting << " is not set to a SHA-256 digest in lower-case hex: the release "
                << "package is not fetched" << std::endl;
      return false;
    }
    // A nonzero HttpError means failure. The checksum kind gets an extra line because that archive
    // has already been deleted.
    if (HttpError error = fetch_release_archive(config, packages, client)) {
      if (error.kind == HttpErrorKind::checksum)
        std::cerr << archive << " does not match " << packages.release.setting << "; deleted" << std::endl;
      std::cerr << "download failed!" << " (" << error.message() << ")" << std::endl;
      return false;
    }
  }
  // A refused archive still returns true. Whether the run goes on is then decided by
  // download_prerequisites_present.
  if (!archive_matches_pin(archive, packages.release)) return true;

  std::cout << "unzip download_release_package...." << std::flush;
  std::optional<std::string> staging = unpack_to_staging(archive, bin, "download-release");
  std::cout << "after unzip download_release_package...." << std::flush;
  if (!staging) return true;
  const std::string staged = *staging + "/download-release";
  // The helper is decoded inside the staging folder, so the folder that is moved into place is
  // already complete.
  if (platform::is_regular_file(staged + "/huggingface_download_base64") &&
      convert_base64_to_exe(staged + "/huggingface_download_base64", staged + "/huggingface_download") != 0)
    std::cout << "convert huggingface_download from base64 to exe error!" << std::endl;
  // The result of the move is ignored, because an incomplete install shows up at the next start as
  // a missing folder.
  move_into_place(*staging, bin, "download-release", kProgramFolderMode);
  return true;
}

bool download_prerequisites_present(const LocalRuntimeConfig& config) {
  const char* missing = nullptr;
  // Only the first missing item is reported, in the order Python home, Python library, download
  // program.
  if (!platform::is_folder(config.python_home()))
    missing = "Python home not exist!";
  else if (!platform::is_folder(config.python_lib()))
    missing = "Python path not exist!";
  else if (!platform::is_regular_file(config.download_program()))
    missing = "HF download program not exist!";
  if (!missing) return true;
  std::cerr << missing << std::endl;
  return false;
}

void install_server_package(const LocalRuntimeConfig& config, const RuntimePackages& packages,
                            const std::function<void()>& queue_gpu_add_on) {
  const std::string bin = config.bin_dir();
  const std::string server = config.server_package_dir();
  const std::string archive = config.server_package_archive();
  // A server folder counts only while its archive is kept beside it. If the archive is gone, the
  // folder is deleted and the package is fetched again below.
  if (!platform::is_regular_file(archive) && platform::path_exists(server) && !remove_below(bin, "llm-server-deploy-package")) {
    std::cerr << "Cannot delete " << server << std::endl;
    return;
  }
  if (platform::is_folder(server)) {
    // This repairs an installed folder whose embedding server was never decoded, without fetching
    // anything.
    if (platform::is_regular_file(server + "/" + kServerProgramBase64) && !platform::is_regular_file(config.embedding_server_program()))
      decode_embedding_server(server);
    return;
  }
  // The server package never comes through the mirror.
  if (!fetch_package(config, archive, packages.server_package_file, "llm-server", false)) return;
  if (!archive_matches_pin(archive, packages.server_package)) return;
  std::optional<std::string> staging = unpack_to_staging(archive, bin, "llm-server-deploy-package");
  if (!staging) return;
  const std::string staged = *staging + "/llm-server-deploy-package";
  if (platform::is_folder(staged)) {
    if (convert_base64_to_exe(staged + "/" + kServerProgramBase64, staged + "/" + kLlmServerProgramName) != 0)
      std::cerr << "convert velquarin-local-llm from base64 to exe error!" << std::endl;
    decode_embedding_server(staged);
  }
  if (!move_into_place(*staging, bin, "llm-server-deploy-package", kProgramFolderMode)) return;
  // The add-on is queued only after the server folder has been moved into place and while its
  // marker is absent. An empty callback is skipped.
  if (!platform::is_regular_file(config.gpu_add_on_marker()) && queue_gpu_add_on) queue_gpu_add_on();
}

void install_embeddings_package(const LocalRuntimeConfig& config, const RuntimePackages& packages,
                                const std::string& network) {
  if (platform::is_folder(config.embeddings_dir())) return;
  const std::string archive = config.embeddings_package_archive();
  // The mirror is used only when the network setting is exactly "china".
  if (!fetch_package(config, archive, kEmbeddingsPackageFile, "embedding-server", network == "china")) return;
  if (!archive_matches_pin(archive, packages.embeddings_package)) return;
  std::optional<std::string> staging = unpack_to_staging(archive, config.data_root, "embeddings");
  if (staging) move_into_place(*staging, config.data_root, "embeddings", kPrivateFolderMode);
}

bool install_runtime_packages(const LocalRuntimeConfig& config, const RuntimePackages& packages,
                              const HttpClient& client, const std::string& network,
                              const std::function<void()>& queue_gpu_add_on) {
  if (!install_release_package(config, packages, client)) return false;
  if (!download_prerequisites_present(config)) return false;
  install_server_package(config, packages, queue_gpu_add_on);
  install_embeddings_package(config, packages, network);
  return true;
}

void download_and_unzip_cuda(const LocalRuntimeConfig& config, const RuntimePackages& packages,
                             const std::string& network) {
  // Both folders are created, or kept, before anything is fetched. If either cannot be made, the
  // add-on is not attempted.
  for (const std::string& folder : {config.local_models_dir(), config.bin_dir()}) {
    if (platform::create_directories(folder, kPrivateFolderMode) != 0) {
      std::cerr << "create dir " << folder << " error!" << std::endl;
      return;
    }
  }
  if (!download_prerequisites_present(config)) return;
  const std::string archive = config.gpu_add_on_archive();
  if (!fetch_package(config, archive, kGpuAddOnFile, "llm-server", network == "china")) return;
  if (!archive_matches_pin(archive, packages.gpu_add_on)) return;
  const std::string server = config.server_package_dir();
  // The add-on's entries are merged into the server folder, so without that folder there is
  // nowhere to install them.
  if (!platform::is_folder(server)) {
    std::cerr << "No server folder " << server << ": the GPU add-on is not installed" << std::endl;
    return;
  }
  const std::string bin = config.bin_dir();
  std::optional<std::string> staging = unpack_to_staging(archive, bin, "cuda12");
  if (!staging) return;
  // The add-on counts as installed once its marker is there: it moves last.
  platform::FdResult staged = platform::open_folder(*staging);
  // A folder that cannot be opened becomes a listing that carries its error, so ok is false and
  // the loop moves nothing.
  platform::FolderListing listing = staged.ok() ? platform::list_folder_entries(staged.fd.get())
                                                : platform::FolderListing{{}, staged.error};
  bool ok = listing.ok();
  std::vector<std::string> names;
  // The marker is placed last in names. If the run stops partway, the marker is absent and
  // install_server_package queues the add-on again.
  for (const auto& entry : listing.entries)
    if (entry.name != kGpuAddOnMarkerName) names.push_back(entry.name);
  for (const auto& entry : listing.entries)
    if (entry.name == kGpuAddOnMarkerName) names.push_back(entry.name);
  for (const std::string& name : names) {
    if (!ok) break;
    // A folder of the same name in the server folder is removed first, so the add-on replaces it
    // instead of merging into it.
    if (platform::is_folder(server + "/" + name) && !remove_below(server, name)) ok = false;
    if (ok && platform::rename_durably(*staging + "/" + name, server + "/" + name) != 0) ok = false;
  }
  if (!ok) std::cerr << "Cannot move the GPU add-on into " << server << std::endl;
  // The staging folder is removed whether or not every entry was moved.
  remove_below(bin, "cuda12.staging");
}

}  // namespace velq::ai
