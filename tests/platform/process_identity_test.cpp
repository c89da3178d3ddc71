/*
 * Checks parse_proc_stat and process_identity. An identity pairs a pid with its start time, boot
 * id and program path. still_running, stop_process and process_arguments act only on the very
 * process an identity names, never on another process that later takes the same pid. The tests
 * spawn shells that print on a pipe once they are ready, and only then take their identity.
 */
#include "platform/process_identity.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>

#include "platform/fd_io.h"
#include "platform/parent_death.h"
#include "platform/process.h"

namespace {

using namespace velq::platform;

TEST(ProcStat, StateAndStartTimeAfterAnyCommandName) {
  // Fields 3 to 22 after the name: state, 18 numbers, then the start time.
  const std::string tail = " S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 987654 19 20\n";
  struct Case {
    std::string line;
    std::optional<char> state;
    uint64_t start = 0;
  } cases[] = {
      {"42 (sleep)" + tail, 'S', 987654},
      {"42 (a b) c) d)" + tail, 'S', 987654},
      {"42 ((x))" + tail, 'S', 987654},
      {"42 (sleep) Z 1 2 3", std::nullopt},
      {"42 sleep" + tail, std::nullopt},
      {"42 (sleep) S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 98x 19", std::nullopt},
  };
  for (const Case& c : cases) {
    auto fields = parse_proc_stat(c.line);
    ASSERT_EQ(fields.has_value(), c.state.has_value()) << c.line;
    if (!fields) continue;
    EXPECT_EQ(fields->state, *c.state) << c.line;
    EXPECT_EQ(fields->start_ticks, c.start) << c.line;
  }
}

TEST(ProcessIdentity, NamesOneProcessForItsLifeAndNoOtherWithItsPid) {
  auto own = process_identity(own_pid());
  ASSERT_TRUE(own);
  // Taking the identity twice gives equal results.
  EXPECT_EQ(*process_identity(own_pid()), *own);
  EXPECT_FALSE(own->boot_id.empty());
  EXPECT_TRUE(still_running(*own));

  SpawnOptions o;
  // The trap makes the shell ignore SIGTERM, so only SIGKILL can end it.
  o.argv = {"/bin/sh", "-c", "trap '' TERM; echo ready; while :; do sleep 1; done"};
  o.stdout_to = Redirect::pipe();
  o.own_process_group = true;
  auto r = spawn_process(o);
  ASSERT_TRUE(r.ok());
  char buf[16] = {};
  ASSERT_GT(read_fd(r.child.stdout_pipe.get(), buf, sizeof buf - 1), 0);  // the trap is set
  auto child = process_identity(r.child.pid);
  ASSERT_TRUE(child);
  // The program is the canonical path of /bin/sh, with symlinks resolved.
  EXPECT_EQ(child->program, std::filesystem::canonical("/bin/sh").string()) << "the program, not the name it was started by";

  // The same pid with another start time is someone else: never signalled.
  auto stranger = *child;
  stranger.start_ticks += 1;
  EXPECT_FALSE(still_running(stranger));
  // Stopping an identity whose process is gone counts as success and signals nothing.
  EXPECT_TRUE(stop_process(stranger, std::chrono::milliseconds(50))) << "that one is gone";
  EXPECT_TRUE(still_running(*child));

  // Ignoring SIGTERM costs it the grace, then SIGKILL ends it.
  EXPECT_TRUE(stop_process(*child, std::chrono::milliseconds(100)));
  EXPECT_FALSE(still_running(*child));
  EXPECT_EQ(wait_for_exit(r.child.pid), 128 + SIGKILL);
  // Once the child is reaped its pid has no identity.
  EXPECT_FALSE(process_identity(r.child.pid));
}

TEST(ProcessIdentity, ArgumentsOfTheVeryProcessOnly) {
  SpawnOptions o;
  // The arguments include an empty string and one with a space, and process_arguments must return
  // argv exactly.
  o.argv = {"/bin/sh", "-c", "echo ready; read line; exit 0", "x", "", "two words"};
  o.stdin_to = Redirect::pipe();
  o.stdout_to = Redirect::pipe();
  auto r = spawn_process(o);
  ASSERT_TRUE(r.ok());
  char buf[16] = {};
  ASSERT_GT(read_fd(r.child.stdout_pipe.get(), buf, sizeof buf - 1), 0);  // sh runs its script
  auto child = process_identity(r.child.pid);
  ASSERT_TRUE(child);
  EXPECT_EQ(process_arguments(*child), o.argv) << "empty arguments and spaces kept";
  auto stranger = *child;
  stranger.start_ticks += 1;
  EXPECT_EQ(process_arguments(stranger), std::nullopt);

  // Closing stdin ends the script's read, so the shell exits 0, and its arguments are no longer
  // available.
  r.child.stdin_pipe.reset();
  EXPECT_EQ(wait_for_exit(r.child.pid), 0);
  EXPECT_EQ(process_arguments(*child), std::nullopt);
}

}  // namespace
