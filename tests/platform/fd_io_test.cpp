/*
 * Exercises the deadline-bounded descriptor calls read_some_by, read_exact_by and write_all_by,
 * which return an IoResult holding a status and the number of bytes moved. It also checks the
 * plain read_exact_fd and unread_bytes. Each test builds a Pipe, fills or drains it from the test
 * thread or a helper thread, and checks the timeout, end and error statuses. Where a call stops
 * early, it also checks how many bytes it managed.
 */
#include "platform/fd_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "platform/unique_fd.h"

namespace {

using namespace velq::platform;
using namespace std::chrono_literals;

// Both ends are owned by UniqueFd; resetting the write end is what lets a reader see the end of
// the stream.
struct Pipe {
  UniqueFd read, write;
  Pipe() {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    read.reset(fds[0]);
    write.reset(fds[1]);
  }
};

// Turns a relative wait into an absolute steady_clock Deadline, computed at the moment of each
// call.
Deadline in(std::chrono::milliseconds ms) { return std::chrono::steady_clock::now() + ms; }

TEST(ReadBy, TimesOutOnSilenceThenReadsThenSeesTheEnd) {
  Pipe p;
  char buf[8];
  auto start = std::chrono::steady_clock::now();
  IoResult r = read_some_by(p.read.get(), buf, sizeof buf, in(50ms));
  EXPECT_EQ(r.status, IoStatus::kTimeout);
  // An empty pipe must hold the read for the full 50 ms before it reports kTimeout.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms) << "never gives up before its deadline";

  ASSERT_TRUE(write_all_fd(p.write.get(), "abc", 3));
  r = read_some_by(p.read.get(), buf, sizeof buf, in(5s));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(std::string(buf, r.bytes), "abc");

  // With the only write end closed, the next read reports kEnd instead of waiting.
  p.write.reset();
  EXPECT_EQ(read_some_by(p.read.get(), buf, sizeof buf, in(5s)).status, IoStatus::kEnd);
  // An invalid descriptor gives kError, not a timeout.
  EXPECT_EQ(read_some_by(-1, buf, sizeof buf, in(5s)).status, IoStatus::kError);
}

TEST(ReadBy, ExactReadsReportHowFarTheyGot) {
  Pipe p;
  char buf[5];
  ASSERT_TRUE(write_all_fd(p.write.get(), "abc", 3));
  // Only 3 of the 5 bytes ever arrive, so the read times out and still reports bytes == 3.
  IoResult r = read_exact_by(p.read.get(), buf, 5, in(50ms));
  EXPECT_EQ(r.status, IoStatus::kTimeout);
  EXPECT_EQ(r.bytes, 3u);

  // Bytes arriving in pieces before the deadline make one whole read.
  std::thread writer([&] {
    // Pieces of 1, 2 and 2 bytes with 5 ms pauses make 5 bytes, so the exact read must gather them
    // over several reads.
    for (const char* piece : {"1", "23", "45"}) {
      write_all_fd(p.write.get(), piece, std::char_traits<char>::length(piece));
      std::this_thread::sleep_for(5ms);
    }
    // Closing the write end after the last piece makes the later 1-byte read end with kEnd and 0
    // bytes.
    p.write.reset();
  });
  r = read_exact_by(p.read.get(), buf, 5, in(10s));
  writer.join();
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(std::string(buf, 5), "12345");
  r = read_exact_by(p.read.get(), buf, 1, in(5s));
  EXPECT_EQ(r.status, IoStatus::kEnd);
  EXPECT_EQ(r.bytes, 0u);
}

TEST(WriteBy, FullPipeTimesOutAndADrainingReaderLetsItFinish) {
  const std::string big(1 << 20, 'x');  // far more than a pipe holds
  {
    Pipe p;
    IoResult r = write_all_by(p.write.get(), big.data(), big.size(), in(50ms));
    EXPECT_EQ(r.status, IoStatus::kTimeout);
    // The pipe takes some bytes before it fills, so a timed-out write reports a count strictly
    // between 0 and the full size.
    EXPECT_GT(r.bytes, 0u);
    EXPECT_LT(r.bytes, big.size());
  }
  Pipe p;
  size_t drained = 0;
  std::thread reader([&] {
    char buf[65536];
    // The reader stops when read_fd returns 0 at end of stream or a negative value on error.
    for (long n; (n = read_fd(p.read.get(), buf, sizeof buf)) > 0;) drained += static_cast<size_t>(n);
  });
  IoResult r = write_all_by(p.write.get(), big.data(), big.size(), in(30s));
  // The write end must be closed before the join, or the reader would block forever waiting for
  // more bytes.
  p.write.reset();
  reader.join();
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.bytes, big.size());
  EXPECT_EQ(drained, big.size());
}

TEST(ReadExactFd, WholeOrNothing) {
  Pipe p;
  ASSERT_TRUE(write_all_fd(p.write.get(), "abcd", 4));
  p.write.reset();
  char buf[4];
  EXPECT_TRUE(read_exact_fd(p.read.get(), buf, 3));
  EXPECT_EQ(std::string(buf, 3), "abc");
  // After "abc" only "d" is left before the end, so a 2-byte exact read fails.
  EXPECT_FALSE(read_exact_fd(p.read.get(), buf, 2)) << "one byte left, then the end";
}

// What a writer can tell of a reader that ended: the bytes it never took
// are still counted on the write end once no reader is left.
TEST(UnreadBytes, CountsWhatTheReaderLeftAlsoAfterItIsGone) {
  Pipe p;
  // Asked on either end, unread_bytes counts the bytes still in the pipe.
  EXPECT_EQ(unread_bytes(p.write.get()), 0u);
  ASSERT_TRUE(write_all_fd(p.write.get(), "hello", 5));
  EXPECT_EQ(unread_bytes(p.write.get()), 5u);
  EXPECT_EQ(unread_bytes(p.read.get()), 5u);
  char buf[2];
  ASSERT_TRUE(read_exact_fd(p.read.get(), buf, 2));
  EXPECT_EQ(unread_bytes(p.write.get()), 3u);
  p.read.reset();
  // Closing the read end leaves the 3 untaken bytes counted on the write end.
  EXPECT_EQ(unread_bytes(p.write.get()), 3u);
  // An invalid descriptor yields a result that tests false.
  EXPECT_FALSE(unread_bytes(-1));
}

}  // namespace
