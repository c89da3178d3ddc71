// Page-text throughput of our PDF reading against pdftotext, both on one
// thread, over the same files.
//
//   velq_pdf_bench [--rounds N] FILE.pdf...
//
// Ours is what a PDF worker does per file (parse_pdf_pages_only: load, title,
// every page's text, references cut), run in this process. pdftotext is run
// once per file, text to /dev/null, so its figure includes one process start
// per file. Each side gets one warm-up round (file cache); the best of the
// timed rounds counts.

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "ingest/pdf_library.h"
#include "ingest/pdf_parse.h"
#include "ingest/pdf_text.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

int page_count(const std::string& path) {
  ensurePdfiumInitialized();
  std::lock_guard lock(g_pdfium_mutex);
  velq::PdfFileLoad file = velq::load_pdf_file(path);
  return file.doc ? file.doc->page_count() : 0;
}

bool ours(const std::string& path) {
  std::vector<velq::PdfPage> pages;
  std::string title;
  return parse_pdf_pages_only(path, pages, title) == 0;
}

// Page texts only: no title, no references detection.
bool ours_text_only(const std::string& path) {
  std::lock_guard lock(g_pdfium_mutex);
  velq::PdfFileLoad file = velq::load_pdf_file(path);
  if (!file.doc) return false;
  velq::JoinedPdfText joined = velq::read_joined_text(*file.doc, false);
  return !joined.text.empty() || joined.page_count() > 0;
}

bool pdftotext(const std::string& path) {
  std::string prog = "pdftotext", quiet = "-q", in = path, out = "/dev/null";
  char* argv[] = {prog.data(), quiet.data(), in.data(), out.data(), nullptr};
  pid_t pid;
  if (posix_spawnp(&pid, "pdftotext", nullptr, nullptr, argv, environ) != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double best_seconds(const std::vector<std::string>& files, int rounds,
                    const std::function<bool(const std::string&)>& run) {
  for (const std::string& f : files) run(f);  // warm-up
  double best = 1e300;
  for (int r = 0; r < rounds; ++r) {
    auto start = Clock::now();
    for (const std::string& f : files) run(f);
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 3;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else {
      files.push_back(argv[i]);
    }
  }
  if (files.empty()) {
    std::fprintf(stderr, "usage: %s [--rounds N] FILE.pdf...\n", argv[0]);
    return 2;
  }
  long pages = 0;
  for (const std::string& f : files) pages += page_count(f);
  std::printf("files: %zu, pages: %ld, rounds: %d (best counts)\n", files.size(), pages, rounds);

  double t_ours = best_seconds(files, rounds, ours);
  double t_text = best_seconds(files, rounds, ours_text_only);
  double t_ref = best_seconds(files, rounds, pdftotext);
  auto rate = [&](double t) { return t > 0 ? pages / t : 0.0; };
  std::printf("ours (parse_pdf_pages_only): %8.3f s  %9.1f pages/s\n", t_ours, rate(t_ours));
  std::printf("ours (page text only):       %8.3f s  %9.1f pages/s\n", t_text, rate(t_text));
  std::printf("pdftotext:                   %8.3f s  %9.1f pages/s\n", t_ref, rate(t_ref));
  std::printf("ratio ours/pdftotext: %.2f (page text only: %.2f)\n", rate(t_ours) / rate(t_ref),
              rate(t_text) / rate(t_ref));
  return 0;
}
