// The item and citation methods through the real binary: a group item that
// the service reads from its own data root's store file, a content slice, a
// citation, and the failures for a missing vault and for standalone notes.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "support/service_process.h"
#include "support/temp_dir.h"

namespace {

using nlohmann::json;
using velq::test::ServiceProcess;

json rpc(ServiceProcess& service, const std::string& method, const json& params) {
  json request = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", method}, {"params", params}};
  auto reply = service.post("/rpc", request.dump());
  if (!reply || reply->status != 200) return json("no reply");
  return json::parse(reply->body);
}

TEST(ItemMethodsEndToEnd, GroupItemContentCitationAndFailures) {
  ServiceProcess service;
  ASSERT_TRUE(service.wait_ready()) << service.stderr_text();
  // The store file as a group push leaves it; it is read at each request.
  velq::test::write_file(service.data_root() / "quillmere-groups" / "zotero-group:3.json",
                         R"({"items":[{"creators":[{"lastName":"Lovelace"},"Bob"],"date":"1843",)"
                         R"("itemType":"note","key":"K1","noteHtml":"caf\u00e9 au lait","parentKey":"P",)"
                         R"("title":"Notes"}]})");
  const json item = {{"source", "zotero-group:3"}, {"id", "K1"}};

  json got = rpc(service, "getItem", item);
  EXPECT_EQ(got["result"]["itemType"], "note") << got;
  EXPECT_EQ(got["result"]["year"], 1843) << got;

  json slice = item;
  slice["offset"] = 4;  // inside the two bytes of the accented letter
  slice["limit"] = 3;
  got = rpc(service, "getContent", slice);
  EXPECT_EQ(got["result"]["text"], "\xC3\xA9 ") << got;  // three bytes from the letter
  EXPECT_EQ(got["result"]["offset"], 3) << got;
  EXPECT_EQ(got["result"]["nextOffset"], 6) << got;
  EXPECT_EQ(got["result"]["noteType"], "child") << got;

  json cite = item;
  cite["format"] = "formatted";
  got = rpc(service, "getCitation", cite);
  EXPECT_EQ(got["result"]["citation"], "Lovelace & Bob (1843). Notes.") << got;

  got = rpc(service, "getStandaloneNote", item);
  EXPECT_EQ(got["error"]["data"]["code"], "item_not_found") << got;
  EXPECT_EQ(got["error"]["message"], "standalone notes are not indexed by this core") << got;

  // The scratch home has no vault folder.
  got = rpc(service, "getNotes", {{"source", "obsidian"}, {"id", "a.md"}});
  EXPECT_EQ(got["error"]["message"], "unknown source \"obsidian\" (no vault configured)") << got;
  got = rpc(service, "getItem", {{"source", "zotero"}, {"id", "NOPE"}});
  EXPECT_EQ(got["error"]["message"], "unknown item \"NOPE\"") << got;
  EXPECT_TRUE(service.running());
}

}  // namespace
