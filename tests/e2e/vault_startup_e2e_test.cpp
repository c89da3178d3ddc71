// The start-up load of the vault index in the real binary: it writes an empty
// vault index under the data root when there is none, and leaves a damaged
// one on disk as it is.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/service_process.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "textindex/index_format.h"

namespace fs = std::filesystem;

namespace {

using velq::test::ServiceOptions;
using velq::test::ServiceProcess;
using velq::test::TempDir;

TEST(VaultStartUp, LoadWritesAnEmptyIndexAndKeepsADamagedOne) {
  TempDir root;
  ServiceOptions o;
  o.env = {{"QUILLMERE_ROOT_DIR", root.str() + "/data"}};
  const std::string metadata = velq::index_format::indexMetadataPath(root.str() + "/data/obsidian-text-index");
  {
    ServiceProcess service(o);
    ASSERT_TRUE(service.wait_ready()) << service.stderr_text();
    EXPECT_TRUE(velq::test::wait_until([&] { return fs::exists(metadata); }, std::chrono::seconds(20)))
        << service.stderr_text();
  }
  velq::test::write_file(metadata, "damaged");
  {
    ServiceProcess service(o);
    ASSERT_TRUE(service.wait_ready()) << service.stderr_text();
    EXPECT_TRUE(velq::test::wait_until(
        [&] { return service.stderr_text().find("vault index") != std::string::npos; }, std::chrono::seconds(20)))
        << service.stderr_text();
    EXPECT_EQ(velq::test::read_file(metadata), "damaged");
  }
}

}  // namespace
