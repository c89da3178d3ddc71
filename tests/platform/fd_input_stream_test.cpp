/*
 * Checks that FdInputStream yields a descriptor's bytes up to a byte limit and sets exceeded()
 * only when the file holds more than that limit. The cases put the file's end and the limit on
 * either side of 64 KiB multiples. Each case rewrites one file, opens it as a regular file and
 * drains the stream through istreambuf_iterator.
 */
#include "platform/fd_input_stream.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>

#include "platform/file_stamp.h"
#include "platform/regular_file.h"
#include "support/temp_dir.h"

namespace {

using velq::test::TempDir;

// Reads are cut at the limit, whichever side of a buffer boundary the limit
// and the file's end fall on.
TEST(FdInputStream, ReadsToTheEndOrStopsPastTheLimit) {
  // 64 << 10 is 65536; for example, a file of 3 * 65536 + 7 = 196615 bytes with a limit of 196614
  // is one byte over, while a limit of 4 * 65536 leaves room.
  constexpr size_t kChunk = 64 << 10;
  struct Case {
    size_t size;
    uint64_t limit;
    bool exceeded;
  } cases[] = {
      {0, 10, false},           {5, 5, false},          {6, 5, true},
      {kChunk, kChunk, false},  {kChunk + 1, kChunk, true}, {3 * kChunk + 7, 4 * kChunk, false},
      {3 * kChunk + 7, 3 * kChunk + 6, true},
  };
  TempDir dir;
  for (const auto& c : cases) {
    std::string content(c.size, '\0');
    // Letters cycle a..z, so a dropped or repeated chunk shows up as a mismatch rather than a run
    // of equal bytes.
    for (size_t i = 0; i < c.size; ++i) content[i] = static_cast<char>('a' + i % 26);
    velq::test::write_file(dir / "file", content);
    velq::platform::RegularFile file = velq::platform::open_regular_file((dir / "file").string());
    ASSERT_TRUE(file.ok());
    // The stamp taken through the open descriptor must equal the one taken through the path.
    EXPECT_EQ(velq::platform::file_stamp_of(file.fd.get()), velq::platform::file_stamp((dir / "file").string()));
    velq::platform::FdInputStream in(file.fd.get(), c.limit);
    const std::string read((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(in.exceeded(), c.exceeded) << c.size << " " << c.limit;
    EXPECT_EQ(in.error(), 0);
    // Content is only compared when the limit held; an exceeded read is bounded by the size check
    // below and nothing more.
    if (!c.exceeded) EXPECT_EQ(read, content) << c.size;
    EXPECT_LE(read.size(), c.limit);
  }
}

}  // namespace
