#pragma once
// Running a program and capturing its output; finding a running program.

#include <string>
#include <vector>

// Size of the caller's output buffer that ExecuteCMD_C fills: 4096 bytes of
// output and a terminating NUL.
inline constexpr size_t kExecuteOutputBufferSize = 4097;

// Runs the program argv[0] (a path, or a name looked up in PATH) with its
// arguments, directly and without a shell; its standard error and standard
// input are the service's. Reads its standard output to the end and copies
// the first pieces that fit in 4096 bytes (a piece is a line, or 4095 bytes
// of a longer one) with a NUL into output, which must hold
// kExecuteOutputBufferSize bytes; when more was written, "exceed the max
// buffer size" goes to standard output. Blocks until the program ends and,
// when exit_status is given, stores its exit code there (128 + signal number
// when a signal ended it). Returns 0 when the program could be started; -1
// (after the line "popen <command> error", output untouched) when not.
int ExecuteCMD_C(const std::vector<std::string>& argv, char* output, int* exit_status = nullptr);

// True when a process runs a program whose file name equals exe_name
// (no folder), ignoring case.
bool IsProcessRunning(const std::wstring& exe_name);

namespace velq {
// The pieces rule of ExecuteCMD_C over the start of an output: the prefix
// that fits in budget bytes, whole pieces only.
std::string collect_output_pieces(const std::string& head, size_t budget);
}  // namespace velq
