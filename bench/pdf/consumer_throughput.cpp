// Indexing throughput of the documents consumer with PDF worker processes,
// against pdftotext run with the same parallelism over the same files.
//
//   velq_consumer_bench [--widths 1,2,4,8] FILE.pdf...
//
// For each width W, ours is one batch of every file through
// velq::process_docs_batch with W workers (the service binary in
// "--pdf-worker" mode), parsing and indexing included; it runs in a fresh
// child process each time, so no file is already known to the index.
// pdftotext runs as W processes at a time, one per file, text to a pipe.
// Both rates count the same pages: every page pdftotext reports (one form
// feed per page). Each side's files are read once before timing (file cache).

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ingest/docs_consumer.h"
#include "platform/fd_io.h"
#include "platform/process.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string read_all(int fd) {
  std::string out;
  char buf[65536];
  for (long got; (got = velq::platform::read_fd(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(got));
  return out;
}

// Pages pdftotext finds in one file (0 when it fails).
size_t pdftotext_pages(const std::string& path) {
  velq::platform::SpawnOptions options;
  options.argv = {"pdftotext", "-q", path, "-"};
  options.stdout_to = velq::platform::Redirect::pipe();
  options.stderr_to = velq::platform::Redirect::null();
  auto spawned = velq::platform::spawn_process(options);
  if (!spawned.ok()) return 0;
  std::string text = read_all(spawned.child.stdout_pipe.get());
  velq::platform::wait_for_exit(spawned.child.pid);
  size_t pages = 0;
  for (char c : text) pages += c == '\f';
  return pages;
}

// Runs pdftotext over every file with width processes at a time; seconds.
double run_pdftotext(const std::vector<std::string>& files, int width, size_t& pages) {
  std::atomic<size_t> next{0}, total{0};
  auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int t = 0; t < width; ++t)
    threads.emplace_back([&] {
      for (size_t i; (i = next++) < files.size();) total += pdftotext_pages(files[i]);
    });
  for (auto& t : threads) t.join();
  pages = total;
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The child: one batch with `width` workers; prints "<seconds> <pages kept>".
int run_one_batch(int width, const std::vector<std::string>& files) {
  MyDocsData batch;
  for (const auto& f : files) batch.files.push_back({f.substr(f.find_last_of('/') + 1), "pdf", f});
  velq::DocsConsumerOptions options;
  options.pdf_worker_program = VELQ_AGENT_BINARY;
  options.indexing_workers = width;
  auto start = Clock::now();
  velq::BatchSummary summary = velq::process_docs_batch(batch, options);
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::fprintf(stderr, "%d workers started, %zu PDFs indexed, %zu not read\n", summary.workers, summary.pdfs.indexed,
               summary.pdfsNotRead);
  std::printf("%.6f %zu\n", seconds, summary.pdfPages);
  std::fflush(stdout);
  velq::platform::exit_now(0);  // the index threads are not joined
}

bool run_ours(const std::vector<std::string>& files, int width, double& seconds, size_t& kept) {
  velq::platform::SpawnOptions options;
  options.argv = {"/proc/self/exe", "--one", std::to_string(width)};
  options.argv.insert(options.argv.end(), files.begin(), files.end());
  options.stdout_to = velq::platform::Redirect::pipe();
  options.stderr_to = velq::platform::Redirect::null();
  auto spawned = velq::platform::spawn_process(options);
  if (!spawned.ok()) return false;
  // The consumer logs on standard output too: the figures are the last line.
  std::string out = read_all(spawned.child.stdout_pipe.get());
  while (!out.empty() && out.back() == '\n') out.pop_back();
  std::istringstream line(out.substr(out.find_last_of('\n') + 1));
  return velq::platform::wait_for_exit(spawned.child.pid) == 0 && (line >> seconds >> kept);
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  std::vector<int> widths = {1, 2, 4, 8};
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--one" && i + 1 < argc) {
      int width = std::atoi(argv[++i]);
      return run_one_batch(width, std::vector<std::string>(argv + i + 1, argv + argc));
    }
    if (arg == "--widths" && i + 1 < argc) {
      widths.clear();
      std::stringstream list(argv[++i]);
      for (std::string w; std::getline(list, w, ',');) widths.push_back(std::atoi(w.c_str()));
      continue;
    }
    files.push_back(arg);
  }
  if (files.empty()) {
    std::fprintf(stderr, "usage: velq_consumer_bench [--widths 1,2,4,8] FILE.pdf...\n");
    return 2;
  }
  size_t pages = 0;
  run_pdftotext(files, 4, pages);  // warm the file cache
  std::printf("%zu PDFs, %zu pages (pdftotext's count); %u hardware threads\n", files.size(), pages,
              std::thread::hardware_concurrency());
  std::printf("%-7s %14s %14s %8s %12s\n", "workers", "ours pages/s", "pdftotext p/s", "ratio", "pages kept");
  for (int width : widths) {
    size_t counted = 0, kept = 0;
    double theirs = run_pdftotext(files, width, counted);
    double ours = 0;
    if (!run_ours(files, width, ours, kept)) {
      std::printf("%-7d failed\n", width);
      continue;
    }
    double ours_rate = counted / ours, their_rate = counted / theirs;
    std::printf("%-7d %14.1f %14.1f %7.2fx %12zu\n", width, ours_rate, their_rate, ours_rate / their_rate, kept);
    std::fflush(stdout);
  }
  return 0;
}
