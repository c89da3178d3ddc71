#pragma once
// Installing the local model runtime under the data root, stage by stage:
// the release package (the download program and its Python runtime), the
// server package (the chat and embedding servers, decoded from one Base64
// text), its GPU add-on, and the embedding package with the embedding
// model. Each stage runs only when its result is missing, so a start after a
// complete installation fetches and unpacks nothing.
//
// Trust: every package archive is checked against its pinned SHA-256 before
// it is unpacked, an archive left by an earlier start included; an archive
// without a pin is refused. An archive that fails its check, or does not
// unpack completely, is deleted so that the next start fetches it again, and
// its stage ends. Programs are decoded only from a verified archive.
//
// Atomicity: an archive unpacks into a staging folder beside its target
// ("<target>.staging"), the programs are decoded there, and only then is the
// expected folder renamed into place: a half-unpacked "download-release",
// server folder or "embeddings" never exists under its own name. A staging
// folder left by a killed start is removed before the next unpacking.
//
// Modes: folders made here are 0700, except the two that hold programs we
// run ("download-release" and the server folder), which are 0755; decoded
// programs are 0755.

#include <chrono>
#include <functional>
#include <string>

#include "ai/local_runtime_config.h"
#include "common/http_client.h"

namespace velq::ai {

// The server package's file name in the package repository.
inline constexpr const char* kDefaultServerPackageFile = "llm-server-deploy-package-velquarin-v0.4.8-win.zip";

// A package archive's expected SHA-256 (lower-case hex) and the setting
// that supplies it, which the refusal lines name.
struct PackagePin {
  std::string sha256;
  std::string setting;
};

// What a packager supplies for the runtime's packages.
struct RuntimePackages {
  // The release package is <release_base_url>/download-release.zip, fetched
  // over HTTPS; "" when none is configured.
  std::string release_base_url;
  PackagePin release{"", "QUILLMERE_RELEASE_SHA256"};
  PackagePin server_package{"", "QUILLMERE_SERVER_PACKAGE_SHA256"};
  PackagePin embeddings_package{"", "QUILLMERE_EMBEDDINGS_PACKAGE_SHA256"};
  PackagePin gpu_add_on{"", "QUILLMERE_GPU_PACKAGE_SHA256"};
  std::string server_package_file = kDefaultServerPackageFile;
  // The release fetch's connect timeout, and the longest it waits for the
  // next byte from the host.
  std::chrono::seconds download_timeout{60};
};

// The release package: when "download-release" is missing, fetches the
// archive when it is missing (to a temporary name in bin, synced, checked
// against the pin, renamed), checks it, unpacks it and decodes the download
// program. False when the archive could not be fetched, after "download
// failed!" or a line naming the setting on standard error, or, when no
// release host is configured, a line naming its setting on standard output:
// the installation ends. A refused or incomplete archive ends only this stage (the
// prerequisites then find what is missing).
bool install_release_package(const LocalRuntimeConfig& config, const RuntimePackages& packages,
                             const HttpClient& client);

// The download program's prerequisites, in order: the Python home, its
// "Lib" folder, the program. The first one missing writes its line to
// standard error ("Python home not exist!", "Python path not exist!", "HF
// download program not exist!") and gives false.
bool download_prerequisites_present(const LocalRuntimeConfig& config);

// The server package. Without its archive the server folder is deleted
// (an installation that never finished). Without the folder: the download
// program fetches the archive when it is missing, and the verified archive
// is unpacked with both servers decoded; when the new folder lacks the GPU
// add-on's marker, queue_gpu_add_on is called. With the folder: only a
// missing embedding server is decoded again.
void install_server_package(const LocalRuntimeConfig& config, const RuntimePackages& packages,
                            const std::function<void()>& queue_gpu_add_on);

// The embedding package: when "embeddings" is missing, the download program
// fetches the archive when it is missing (through the mirror when network is
// "china"), and the verified archive is unpacked.
void install_embeddings_package(const LocalRuntimeConfig& config, const RuntimePackages& packages,
                                const std::string& network);

// The four stages above in order. False when the installation ends early
// (no release package, or a prerequisite missing); the caller then starts
// neither the embedding server nor the vector tables.
bool install_runtime_packages(const LocalRuntimeConfig& config, const RuntimePackages& packages,
                              const HttpClient& client, const std::string& network,
                              const std::function<void()>& queue_gpu_add_on);

// The GPU add-on job: makes the model folders when missing, checks the
// prerequisites, has the download program fetch the add-on's archive when
// it is missing (through the mirror when network is "china"), and unpacks
// the verified archive into the server folder, its marker library last.
void download_and_unzip_cuda(const LocalRuntimeConfig& config, const RuntimePackages& packages,
                             const std::string& network);

}  // namespace velq::ai
