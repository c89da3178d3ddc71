// A stand-in for the model download program. Records its argv and
// HF_ENDPOINT in <data root>/fake-download.log, writes a sparse partial file
// "<file>.incomplete" in the model folder's download cache, then:
// - while <data root>/fake-download-hold exists, waits (up to a minute);
// - when <data root>/fake-download-fail exists, removes the partial file,
//   records the failure in <data root>/fake-download-failures.log and leaves
//   nothing;
// - otherwise writes the model (sparse, 3 MiB) and its ".download.success"
//   marker and removes the partial file.
// Runtime packages (mode "llm-server" or "embedding-server") are copied from
// the folder named by VELQ_FAKE_PACKAGES, <folder>/<file name>, to where the
// service expects them; without that file nothing is left (exit status 1).
// argv: program, python home, python lib, repository id, file name, mode [, HF-MIRROR]

#include <chrono>
#include <cstdlib>
#include <thread>

#include "fake_root.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  auto root = fake::data_root();
  const char* endpoint = std::getenv("HF_ENDPOINT");
  fake::append_record(root / "fake-download.log", argc, argv,
                      std::string("HF_ENDPOINT=") + (endpoint ? endpoint : "(unset)"));
  if (argc < 6) return 2;
  const std::string mode = argv[5];
  if (mode == "llm-server" || mode == "embedding-server") {
    const char* packages = std::getenv("VELQ_FAKE_PACKAGES");
    fs::path bin = root / "local-models" / "bin";
    fs::path target = mode == "embedding-server"             ? root / "embeddings-package.zip"
                      : std::string(argv[4]) == "cuda12.zip" ? bin / "cuda12.zip"
                                                             : bin / "llm-server-deploy-package.zip";
    std::error_code ec;
    if (!packages || !fs::copy_file(fs::path(packages) / argv[4], target, ec)) return 1;
    return 0;
  }
  fs::path folder = root / "local-models" / argv[3];
  fs::path cache = folder / ".cache" / "huggingface" / "download";
  fs::create_directories(cache);
  fs::path partial = cache / (std::string(argv[4]) + ".tmp123.incomplete");
  { std::ofstream(partial).flush(); }
  fs::resize_file(partial, 1 << 20);
  for (int i = 0; i < 6000 && fs::exists(root / "fake-download-hold"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (fs::exists(root / "fake-download-fail")) {
    fs::remove(partial);
    fake::append_record(root / "fake-download-failures.log", argc, argv, "failed");
    return 1;
  }
  fs::path model = folder / argv[4];
  { std::ofstream(model).flush(); }
  fs::resize_file(model, 3 << 20);
  { std::ofstream(model.string() + ".download.success").flush(); }
  fs::remove(partial);
  return 0;
}
