// The child of the vector engine's crash test. It opens the table under the
// folder argv[1] (creating it the first time) and adds documents without end
// until it is killed with SIGKILL. Ids continue from the rows already there.
// Every 64th document carries a text of about two megabytes, announced
// just before it is added, so that the test can kill the child inside that
// long append. On descriptor 3 it
// reports, one line each:
//   "S <first id of this run>"  after opening;
//   "W <id>"                    just before adding a long document;
//   "A <id>"                    once AddDocV2 returned 0 for that id.

#include <unistd.h>

#include <string>

#include "vectorengine/kvorn_test_util.h"

namespace {

constexpr int kReportFd = 3;

void report(char kind, int64_t value) {
  const std::string line = std::string(1, kind) + " " + std::to_string(value) + "\n";
  // One short write: the line arrives whole or not at all.
  if (::write(kReportFd, line.data(), line.size()) < 0) _exit(3);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace velq::test::kv;
  if (argc != 2) return 2;
  const std::string root = argv[1];
  void* table = create_table(root, "t", page_schema(kCrashDimension));
  const int64_t start = row_count(table, kCrashDimension);
  if (start < 0) return 4;
  report('S', start);
  for (int64_t id = start;; ++id) {
    tig_gamma::Doc doc = page_doc(id, crash_vector(id), crash_text(id));
    if (id % 64 == 63) report('W', id);
    if (lib().add(table, &doc) != 0) return 5;
    report('A', id);
  }
}
