/*
 * Tests the per-role child records. record_child writes a record for a running process into a
 * folder it creates with mode 0700. recorded_child returns the record's pid and canonical program
 * path only while that process still runs. forget_child removes a record only when given its pid.
 * Unreadable records name nobody but stay on disk.
 */
#include "common/child_record.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>

#include "platform/file_system.h"
#include "platform/process.h"
#include "support/temp_dir.h"

namespace {

using velq::forget_child;
using velq::record_child;
using velq::recorded_child;
using velq::test::TempDir;
namespace fs = std::filesystem;

// Starts a 30 second sleep as a live process for records to name; each test stops it itself.
velq::platform::SpawnedChild start_sleeper() {
  velq::platform::SpawnOptions o;
  o.argv = {"/bin/sleep", "30"};
  auto r = velq::platform::spawn_process(o);
  EXPECT_TRUE(r.ok());
  return std::move(r.child);
}

TEST(ChildRecord, NamesItsProcessUntilItEndsAndNoOtherProcess) {
  TempDir dir;
  const std::string folder = (dir / "child-processes").string();
  auto child = start_sleeper();
  std::string error;
  ASSERT_TRUE(record_child(folder, "llm-server", child.pid, error)) << error;
  EXPECT_EQ(velq::platform::mode_of(folder), 0700);

  auto found = recorded_child(folder, "llm-server");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->pid, child.pid);
  // The program is stored by canonical path, so a symlinked /bin/sleep compares by its target.
  EXPECT_EQ(found->program, fs::canonical("/bin/sleep").string());
  EXPECT_FALSE(recorded_child(folder, "embedding-server"));

  // Another pid's end leaves the record alone.
  forget_child(folder, "llm-server", child.pid + 1);
  EXPECT_TRUE(recorded_child(folder, "llm-server"));

  // Ended: the record names nobody any more and is dropped.
  velq::platform::stop_child(child.pid, std::chrono::milliseconds(0));
  EXPECT_FALSE(recorded_child(folder, "llm-server"));
  EXPECT_FALSE(fs::exists(folder + "/llm-server"));

  // A process that has ended cannot be recorded.
  EXPECT_FALSE(record_child(folder, "llm-server", child.pid, error));
}

TEST(ChildRecord, RolesStayInsideTheFolderAndBadRecordsAreKeptButNameNobody) {
  TempDir dir;
  const std::string folder = (dir / "records").string();
  auto child = start_sleeper();
  std::string error;
  // A role containing ../ must not escape the folder: the record is still written and found, and
  // nothing appears beside the folder.
  ASSERT_TRUE(record_child(folder, "download-../../x", child.pid, error)) << error;
  EXPECT_TRUE(recorded_child(folder, "download-../../x"));
  for (const auto& entry : fs::directory_iterator(dir.path()))
    EXPECT_EQ(entry.path().filename(), "records") << "nothing beside the folder";
  // The matching pid removes the record, leaving the folder empty.
  forget_child(folder, "download-../../x", child.pid);
  EXPECT_TRUE(fs::is_empty(folder));

  // Empty, truncated, incomplete, negative-pid and string-pid records each read as no child, yet
  // the file is left in place.
  for (const char* text : {"", "{", R"({"pid":1})", R"({"pid":-1,"start_ticks":1,"boot_id":"b","program":"p"})",
                           R"({"pid":"7","start_ticks":1,"boot_id":"b","program":"p"})"}) {
    velq::test::write_file(folder + "/embedding-server", text);
    EXPECT_FALSE(recorded_child(folder, "embedding-server")) << text;
    EXPECT_TRUE(fs::exists(folder + "/embedding-server")) << text;
  }
  // Stops the sleeper so it does not outlive the test.
  velq::platform::stop_child(child.pid, std::chrono::milliseconds(0));
}

}  // namespace
