/*
 * Runs a command through the platform capture layer and copies a prefix of its standard output
 * into the caller's buffer. The prefix is made of whole pieces, each a line or kPieceBytes of a
 * longer line, that fit in kCollectBytes. collect_output_pieces applies this rule to the captured
 * head. A notice is printed when the program wrote more than the prefix.
 */
#include "common/process_util.h"

#include <cstdio>
#include <cstring>

#include "common/text_util.h"
#include "platform/output_capture.h"
#include "platform/process_lookup.h"

namespace velq {
namespace {

constexpr size_t kCollectBytes = 4096;
constexpr size_t kPieceBytes = 4095;

std::string command_text(const std::vector<std::string>& argv) {
  std::string text;
  for (const auto& arg : argv) {
    if (!text.empty()) text += ' ';
    text += arg;
  }
  return text;
}

}  // namespace

std::string collect_output_pieces(const std::string& head, size_t budget) {
  size_t used = 0;
  while (used < head.size()) {
    size_t newline = head.find('\n', used);
    size_t end = newline == std::string::npos ? head.size() : newline + 1;
    // A long line is cut into pieces. For one 10000-byte line, the first piece ends at 4095; the
    // second would end at 8190, which is past 4096, so the loop stops there.
    end = std::min(end, used + kPieceBytes);
    // A piece that would cross the budget is left out whole rather than cut.
    if (end > budget) break;
    used = end;
  }
  return head.substr(0, used);
}

}  // namespace velq

int ExecuteCMD_C(const std::vector<std::string>& argv, char* output, int* exit_status,
                 std::chrono::milliseconds timeout) {
  velq::platform::SpawnOptions options;
  options.argv = argv;
  // A piece that would overflow ends within the budget plus one piece, so
  // this much of the output decides the result.
  velq::platform::CaptureLimits limits;
  limits.timeout = timeout;
  auto captured =
      velq::platform::capture_output(std::move(options), velq::kCollectBytes + velq::kPieceBytes, limits);
  if (!captured.started()) {
    std::printf("popen %s error\n", velq::command_text(argv).c_str());
    std::fflush(stdout);
    return -1;
  }
  if (captured.timed_out) std::fprintf(stderr, "%s: timed out\n", velq::command_text(argv).c_str());
  std::string collected = velq::collect_output_pieces(captured.head, velq::kCollectBytes);
  // total_bytes counts all the output, so bytes beyond the captured head are reported here as
  // well.
  if (captured.total_bytes > collected.size()) {
    std::printf("exceed the max buffer size\n");
    std::fflush(stdout);
  }
  // collected holds at most kCollectBytes bytes, so with the NUL it fits in
  // kExecuteOutputBufferSize.
  std::memcpy(output, collected.data(), collected.size());
  output[collected.size()] = '\0';
  if (exit_status) *exit_status = captured.exit_code;
  return 0;
}

bool IsProcessRunning(const std::wstring& exe_name) {
  return velq::platform::is_process_running(WideToUtf8(exe_name));
}
