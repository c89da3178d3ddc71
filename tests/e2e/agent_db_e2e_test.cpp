// The agent database at start-up in the real binary: made before the service
// answers, and never in the way of the indexes when it cannot be opened.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "ai/agent_db_rows.h"
#include "support/service_process.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "textindex/index_format.h"

namespace fs = std::filesystem;

namespace {

using velq::test::ServiceOptions;
using velq::test::ServiceProcess;
using velq::test::TempDir;

TEST(AgentDatabaseStartUp, MadeBeforeServingAndAnUnopenableOneKeepsIndexesLoading) {
  TempDir root;
  const std::string data = root.str() + "/data";
  ServiceOptions o;
  o.env = {{"QUILLMERE_ROOT_DIR", data}};
  {
    ServiceProcess service(o);
    ASSERT_TRUE(service.wait_ready()) << service.stderr_text();
    // Ready means listening, and the tables exist before that.
    EXPECT_EQ(velq::test::sql_rows(data + "/agent.sqlite",
                                   "SELECT name FROM sqlite_master WHERE type = 'table' AND name LIKE 'agent%' "
                                   "ORDER BY name"),
              (velq::test::SqlRows{{"agent_task_detail"}, {"agent_tasks_info"}}));
  }
  fs::remove_all(data);
  fs::create_directories(data + "/agent.sqlite");
  const std::string metadata = velq::index_format::indexMetadataPath(data + "/obsidian-text-index");
  ServiceProcess service(o);
  ASSERT_TRUE(service.wait_ready()) << service.stderr_text();
  EXPECT_NE(service.stderr_text().find("Can't open database"), std::string::npos) << service.stderr_text();
  EXPECT_TRUE(velq::test::wait_until([&] { return fs::exists(metadata); }, std::chrono::seconds(20)))
      << service.stderr_text();
}

}  // namespace
