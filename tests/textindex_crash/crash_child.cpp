// The child of the index crash test. It loads the index folder argv[1] and
// then adds pages without end, writing the open folder now and then, while
// its flusher seals and writes and its merge thread merges, until it is
// killed with SIGKILL. Seals come every few milliseconds (the flusher's, and
// the adding thread's once 64 KiB of pages wait) and write_index
// calls every 61 pages, so that many kills land inside a write. On
// descriptor 3 it reports, one line each:
//   "S <next page id>"  after its load: the first page id of this run;
//   "D <limit>"          whenever the durable page limit grows: every page
//                        below it is on disk and must survive the kill.

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "textindex/index_test_util.h"
#include "textindex/inverted_index.h"

namespace {

constexpr int kReportFd = 3;

void report(char kind, int32_t value) {
  const std::string line = std::string(1, kind) + " " + std::to_string(value) + "\n";
  // One short write: the line arrives whole or not at all.
  if (::write(kReportFd, line.data(), line.size()) < 0) _exit(3);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string dir = argv[1];
  // Flush every 60 ms; realtime seals every VELQUARIN_REALTIME_SEARCH_MS,
  // which the test sets for this child.
  velq::EngineSettings settings;
  settings.realtime_search_ms = velq::parseRealtimeIntervalMs(std::getenv("VELQUARIN_REALTIME_SEARCH_MS"));
  velq::set_engine_settings(settings);
  InvertedIndex index(32768, 32768, 60, 200000);
  index.load_index(dir);
  // Small enough that some seals come from the adding thread, built and
  // written in the background, between the flusher's.
  index.setWritableBytesToWriteForTest(65536);
  const int32_t start = index.getView().nextPageId;
  report('S', start);

  std::thread reporter([&index] {
    int32_t reported = -1;
    for (;;) {
      const int32_t limit = index.durablePageLimit();
      if (limit > reported) report('D', reported = limit);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  reporter.detach();

  velq::test::PageFeeder feeder{index, start};
  for (int n = 1;; ++n) {
    feeder.add(feeder.next - feeder.next % 3, feeder.next % 3 + 1);
    if (n % 61 == 0) index.write_index(dir);
    // At most 5000 pages a second (the fsyncs of flushes and writes hold it
    // well below): enough to be killed in every phase, few enough that forty
    // runs stay quick to load and check.
    if (n % 5 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}
