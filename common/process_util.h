#pragma once
// Running a program and capturing its output; finding a running program.

#include <chrono>
#include <string>
#include <vector>

// Size of the caller's output buffer that ExecuteCMD_C fills: 4096 bytes of
// output and a terminating NUL.
inline constexpr size_t kExecuteOutputBufferSize = 4097;

// How long ExecuteCMD_C lets a program run before stopping it.
inline constexpr std::chrono::milliseconds kExecuteTimeout = std::chrono::seconds(30);

// Runs the program argv[0] (a path, or a name looked up in PATH) with its
// arguments, directly and without a shell; its standard error and standard
// input are the service's. Reads its standard output and copies the first
// pieces that fit in 4096 bytes (a piece is a line, or 4095 bytes of a longer
// one) with a NUL into output, which must hold kExecuteOutputBufferSize
// bytes; when more was written, "exceed the max buffer size" goes to standard
// output. Reading ends at the end of the output, or shortly after the
// program has ended (a process it left in the background may keep the pipe
// open), or at the timeout, when the program is stopped (SIGTERM, then
// SIGKILL) and a line "<command>: timed out" goes to standard error. When
// exit_status is given, stores the program's exit code there (128 + signal
// number when a signal ended it). Returns 0 when the program could be
// started; -1 (after the line "popen <command> error", output untouched)
// when not.
int ExecuteCMD_C(const std::vector<std::string>& argv, char* output, int* exit_status = nullptr,
                 std::chrono::milliseconds timeout = kExecuteTimeout);

// True when a process runs a program whose file name equals exe_name
// (no folder), ignoring case.
bool IsProcessRunning(const std::wstring& exe_name);

namespace velq {
// The pieces rule of ExecuteCMD_C over the start of an output: the prefix
// that fits in budget bytes, whole pieces only.
std::string collect_output_pieces(const std::string& head, size_t budget);
}  // namespace velq
