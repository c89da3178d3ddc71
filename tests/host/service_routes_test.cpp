// "/ping" while the start-up load of the indexes runs: the document count
// is that of the empty indexes, and the reply says so.

#include "host/service_routes.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "library/obsidian_vault.h"
#include "textindex/global_indexes.h"

namespace {

std::string index_status() {
  velq::HttpResponse res;
  velq::handle_ping(velq::HttpRequest{}, res);
  return nlohmann::json::parse(res.body).at("IndexStatus");
}

TEST(Ping, IndexStatusIsBuildingUntilEveryStartUpLoadHasEnded) {
  EXPECT_EQ(index_status(), "building");
  velq::indexes_loaded().set();
  EXPECT_EQ(index_status(), "building");  // the vault still loads
  velq::vault_index_loaded().set();
  EXPECT_EQ(index_status(), "ready");
}

}  // namespace
