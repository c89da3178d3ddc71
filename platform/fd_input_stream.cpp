/*
 * FdInputStream plugs a Buffer into std::istream. The buffer refills a 64 KiB vector from the
 * descriptor in underflow, counts left down, and ends the stream for good after a failed read or a
 * read past the limit.
 */
#include "platform/fd_input_stream.h"

#include <cerrno>

#include "platform/fd_io.h"

namespace velq::platform {
namespace {

constexpr size_t kChunkBytes = 64 << 10;

}  // namespace

FdInputStream::Buffer::Buffer(int descriptor, uint64_t max_bytes)
    : fd(descriptor), left(max_bytes), bytes(kChunkBytes) {}

FdInputStream::Buffer::int_type FdInputStream::Buffer::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  if (error != 0 || exceeded) return traits_type::eof();
  // One byte past the limit tells a file of exactly max_bytes from a
  // larger one.
  const size_t want = left < bytes.size() ? static_cast<size_t>(left) + 1 : bytes.size();
  const long got = read_fd(fd, bytes.data(), want);
  if (got < 0) {
    error = errno != 0 ? errno : EIO;
    return traits_type::eof();
  }
  if (got == 0) return traits_type::eof();
  if (static_cast<uint64_t>(got) > left) {
    exceeded = true;
    return traits_type::eof();
  }
  left -= static_cast<uint64_t>(got);
  setg(bytes.data(), bytes.data(), bytes.data() + got);
  return traits_type::to_int_type(*gptr());
}

FdInputStream::FdInputStream(int fd, uint64_t max_bytes) : std::istream(nullptr), buffer_(fd, max_bytes) {
  // The base is built before buffer_ exists, so the buffer is attached here; rdbuf also clears the
  // badbit that the null buffer set.
  rdbuf(&buffer_);
}

}  // namespace velq::platform
