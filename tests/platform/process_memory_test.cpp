/*
 * Checks that process_private_memory_bytes grows by a 64 MiB block the process has written. It
 * must give no value for a zombie child, for a reaped child, and for the pids 0 and -1.
 */
#include "platform/process_memory.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "platform/process.h"
#include "support/wait.h"

namespace {

using namespace velq::platform;

TEST(ProcessMemory, CountsWhatTheProcessWritesAndNothingForAProcessThatIsGone) {
  const auto before = process_private_memory_bytes(::getpid());
  ASSERT_TRUE(before.has_value());
  EXPECT_GT(*before, 0u);

  // Written, so that every page is really there.
  constexpr size_t kBlock = size_t{64} << 20;
  std::unique_ptr<char[]> block(new char[kBlock]);
  std::memset(block.get(), 0x5a, kBlock);
  const auto after = process_private_memory_bytes(::getpid());
  ASSERT_TRUE(after.has_value());
  // The allowance is 4 MiB, so after must be at least before plus 60 MiB.
  EXPECT_GE(*after, *before + kBlock - (size_t{4} << 20)) << "resident or swapped out, the block counts";
  EXPECT_EQ(block[kBlock - 1], 0x5a);

  // An ended child, not yet reaped (a zombie), holds nothing; a reaped one
  // is gone.
  SpawnOptions o;
  o.argv = {"/bin/sh", "-c", "exit 0"};
  auto r = spawn_process(o);
  ASSERT_TRUE(r.ok());
  // The child has exited but is not yet reaped, so it is a zombie when it is measured.
  ASSERT_TRUE(velq::test::wait_until([&] { return has_exited(r.child.pid).value_or(false); }));
  EXPECT_FALSE(process_private_memory_bytes(r.child.pid).has_value());
  EXPECT_EQ(wait_for_exit(r.child.pid), 0);
  EXPECT_FALSE(process_private_memory_bytes(r.child.pid).has_value());
  // 0 and -1 are not single processes, and neither gives a value.
  EXPECT_FALSE(process_private_memory_bytes(0).has_value());
  EXPECT_FALSE(process_private_memory_bytes(-1).has_value());
}

}  // namespace
