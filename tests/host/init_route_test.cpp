/*
 * Tests the /init handler by calling handle_init directly on in-memory requests, then reading back
 * the stored settings, the shared docs queue and the extra-metadata map. The queue is global, so
 * the fixture drains it in SetUp, and each check drains it again to see only what the call under
 * test queued. The fixture lays out a library with a storage folder holding one item cache file
 * and one pptx, and stores known settings, so a refused request can be checked for leaving them
 * untouched. post_init expects HTTP 200 for every call; success or refusal shows only in the JSON
 * Code field, 200 or 402.
 */
#include "host/init_route.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "host/service_state.h"
#include "ingest/docs_queue.h"
#include "ingest/item_metadata.h"
#include "support/openssl_here.h"
#include "support/pdf_writer.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace {

using nlohmann::json;
using velq::test::TempDir;
using velq::test::write_file;

struct Reply {
  int code = 0;
  std::string message;
};

// No socket is involved; the status and content type are asserted for every call, including
// refused ones, because errors are reported in Code and Message.
Reply post_init(const std::string& body) {
  velq::HttpRequest req;
  req.method = "POST";
  req.set_target("/init");
  req.body = body;
  velq::HttpResponse res;
  velq::handle_init(req, res);
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.content_type, "application/json");
  json reply = json::parse(res.body);
  return {reply["Code"].get<int>(), reply["Message"].get<std::string>()};
}

// Drains the queue and returns the paths of the batches' rows, batch by batch.
std::vector<std::vector<std::string>> take_batches() {
  std::vector<std::vector<std::string>> out;
  // Rows read "<type> <name>", e.g. "docx b.docx"; the loop ends when the queue has no front
  // batch, popping each one after reading it.
  while (auto batch = velq::front_docs_batch()) {
    std::vector<std::string> rows;
    for (const FileDetail& f : batch->files) rows.push_back(f.type + " " + f.name);
    // Every batch queued by /init is expected to wait and to be non-private.
    EXPECT_EQ(batch->status, "Waiting");
    EXPECT_FALSE(batch->isPrivate);
    out.push_back(rows);
    velq::pop_docs_batch();
  }
  return out;
}

class InitRoute : public testing::Test {
 protected:
  void SetUp() override {
    velq::test::set_up_openssl_on_this_thread();
    // Clears batches left by an earlier test, since the queue outlives each fixture.
    take_batches();
    // This cache file yields the row "zotero-ft INITKEY1", named by its item folder, and talk.pptx
    // yields "pptx talk.pptx".
    write_file(library_ / "storage" / "INITKEY1" / ".zotero-ft-cache", "cached text");
    write_file(library_ / "storage" / "docs" / "talk.pptx", "x");
    velq::store_setting(zotero_data_dir, library_.str());
    velq::store_setting(obsidian_data_dir, "/vault/before");
  }
  TempDir library_;
};

TEST_F(InitRoute, ScansTheStorageFolderAndStoresTheFolders) {
  TempDir other;
  write_file(other / "storage" / "b.docx", "x");
  Reply r = post_init(json{{"zotero_data_dir", other.str()}, {"obsidian_data_dir", "/vault/new"}}.dump());
  EXPECT_EQ(r.code, 200);
  EXPECT_EQ(r.message, "Success!");
  // The setting keeps the folder given, while the scan reads its "storage" subfolder, so b.docx is
  // the only row.
  EXPECT_EQ(velq::load_setting(zotero_data_dir), other.str()) << "the setting keeps the folder, not its storage";
  EXPECT_EQ(velq::load_setting(obsidian_data_dir), "/vault/new");
  EXPECT_EQ(take_batches(), (std::vector<std::vector<std::string>>{{"docx b.docx"}}));

  // Without a folder, or with an empty one, the current setting is scanned
  // again; a body that is not an object changes nothing either.
  velq::store_setting(zotero_data_dir, library_.str());
  // Each of these four bodies rescans the current setting and leaves obsidian_data_dir at
  // "/vault/new".
  for (const char* body : {"{}", R"({"zotero_data_dir":"","obsidian_data_dir":""})", "[]", "17"}) {
    EXPECT_EQ(post_init(body).code, 200) << body;
    EXPECT_EQ(take_batches(), (std::vector<std::vector<std::string>>{{"zotero-ft INITKEY1", "pptx talk.pptx"}}))
        << body;
  }
  EXPECT_EQ(velq::load_setting(zotero_data_dir), library_.str());
  EXPECT_EQ(velq::load_setting(obsidian_data_dir), "/vault/new");
}

TEST_F(InitRoute, AMissingOrEmptyStorageFolderQueuesNothing) {
  TempDir empty;
  std::string missing = empty.str() + "/not/there";
  // A missing but absolute folder is accepted and stored; an existing folder without storage
  // queues nothing either.
  EXPECT_EQ(post_init(json{{"zotero_data_dir", missing}}.dump()).code, 200);
  EXPECT_EQ(velq::load_setting(zotero_data_dir), missing) << "a missing absolute folder is stored";
  EXPECT_EQ(post_init(json{{"zotero_data_dir", empty.str()}}.dump()).code, 200);
  EXPECT_TRUE(velq::docs_queue_empty());
}

TEST_F(InitRoute, BadRequestsAnswer402AndStoreOrScanNothing) {
  TempDir other;
  write_file(other / "storage" / "x.pdf", "x");
  json good_doc = {{"key", "INITDOC1"}, {"title", "t"}, {"abstractNote", std::string(120, 'a')},
                   {"annotation", ""},   {"creators", {}}, {"notes", {}}, {"tags", {}}, {"collections", {}}};
  json bad_doc = good_doc;
  // A string where an array of strings is required makes the second doc invalid; the message names
  // it by index as "docs[1]".
  bad_doc["creators"] = "Ada";
  struct Case {
    std::string body;
    std::string message;
  } cases[] = {
      {"", "Invalid JSON body: parse error at byte 1"},
      {"{\"zotero_data_dir\": \"secret-value", "Invalid JSON body: parse error at byte 34"},
      {"{/* comment */}", "Invalid JSON body: parse error at byte 2"},
      {"{\"zotero_data_dir\": 1e400}", "Invalid JSON body: [json.exception.out_of_range.406] number overflow"},
      {json{{"zotero_data_dir", nullptr}}.dump(), "Invalid parameter: zotero_data_dir must be a string"},
      {json{{"zotero_data_dir", other.str()}, {"obsidian_data_dir", 5}}.dump(),
       "Invalid parameter: obsidian_data_dir must be a string"},
      {json{{"zotero_data_dir", "relative/zotero"}}.dump(), "Invalid parameter: zotero_data_dir must be an absolute path"},
      {json{{"zotero_data_dir", other.str()}, {"obsidian_data_dir", "~/vault"}}.dump(),
       "Invalid parameter: obsidian_data_dir must be an absolute path"},
      {json{{"zotero_data_dir", other.str()}, {"docs", {good_doc, bad_doc}}}.dump(),
       "docs[1]: Invalid parameter: creators must be an array of strings"},
      {json{{"zotero_data_dir", other.str()}, {"docs", "not an array"}}.dump(),
       "Invalid parameter: docs must be an array"},
  };
  for (const Case& c : cases) {
    Reply r = post_init(c.body);
    EXPECT_EQ(r.code, 402) << c.body;
    EXPECT_EQ(r.message, c.message) << c.body;
    // Messages may report positions and types but never echo any part of the body.
    EXPECT_EQ(r.message.find("secret-value"), std::string::npos) << "the body is never quoted";
    EXPECT_EQ(r.message.find("1e400"), std::string::npos) << "the body is never quoted";
    // After each refusal the settings still hold SetUp's values and nothing is queued, so
    // validation finishes before anything is stored or scanned.
    EXPECT_EQ(velq::load_setting(zotero_data_dir), library_.str()) << c.body;
    EXPECT_EQ(velq::load_setting(obsidian_data_dir), "/vault/before") << c.body;
    EXPECT_TRUE(velq::docs_queue_empty()) << c.body;
  }
  // extraDocsMeta is shared, so it is read under its mutex; INITDOC1 is absent, showing the valid
  // doc is not stored when a later doc in the same request is refused.
  std::lock_guard lock(g_extra_meta_mutex);
  EXPECT_EQ(extraDocsMeta.count("INITDOC1"), 0u);
}

TEST_F(InitRoute, PushedDocsAreStoredBeforeTheScan) {
  json doc = {{"key", "INITDOC2"}, {"title", "t"},  {"abstractNote", "short"}, {"annotation", "note"},
              {"creators", {"Ada"}}, {"notes", nullptr}, {"tags", {"x"}},      {"collections", nullptr}};
  // No folder is given, so the current setting is scanned and its files form one batch.
  EXPECT_EQ(post_init(json{{"docs", {doc}}}.dump()).code, 200);
  EXPECT_EQ(take_batches().size(), 1u);
  std::lock_guard lock(g_extra_meta_mutex);
  ASSERT_EQ(extraDocsMeta.count("INITDOC2"), 1u);
  EXPECT_EQ(extraDocsMeta["INITDOC2"].annotation, "note");
  EXPECT_EQ(extraDocsMeta["INITDOC2"].abstract, "short") << "no stored PDF: the pushed abstract stays";
}

TEST_F(InitRoute, TheStorageFolderNamesItsLibraryAsBuildIndexReadsIt) {
  // Named by its storage folder (with or without a trailing "/"), or with a
  // trailing "/": the same library, scanned whole, stored as its data folder.
  for (const std::string& folder : {library_.str() + "/storage", library_.str() + "/storage/", library_.str() + "/"}) {
    velq::store_setting(zotero_data_dir, "/elsewhere");
    EXPECT_EQ(post_init(json{{"zotero_data_dir", folder}}.dump()).code, 200) << folder;
    // The stored setting drops "/storage" and any trailing "/", leaving the library's own folder.
    EXPECT_EQ(velq::load_setting(zotero_data_dir), library_.str()) << folder;
    EXPECT_EQ(take_batches(), (std::vector<std::vector<std::string>>{{"zotero-ft INITKEY1", "pptx talk.pptx"}}))
        << folder;
  }
}

TEST_F(InitRoute, AMissingFolderIsAcceptedAndNamedInOneLogLine) {
  TempDir empty;
  const std::string missing = empty.str() + "/not/there";
  // Stderr is captured to require exactly one log line for the missing folder.
  testing::internal::CaptureStderr();
  Reply r = post_init(json{{"zotero_data_dir", missing}}.dump());
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(r.code, 200);
  EXPECT_EQ(r.message, "Success!");
  // The line names the folder with "/storage" appended, since that is the path the scan looks for.
  EXPECT_EQ(said, "[Index] The library's storage folder \"" + missing + "/storage\" does not exist: nothing to scan\n");
  EXPECT_TRUE(velq::docs_queue_empty());
}

TEST_F(InitRoute, ItemsWaitingForTheirFirstPageAreQueuedOnceItIsRead) {
  // A tiny PDF gives its first page; a 1 GiB sparse one is refused by size
  // instead of being parsed (which held a handler thread for seconds).
  velq::test::PdfSpec spec;
  spec.pages = {velq::test::page_of_lines({"Init first page"})};
  write_file(library_ / "storage" / "INITPDF1" / "a.pdf", velq::test::build_pdf(spec));
  const std::filesystem::path sparse = library_ / "storage" / "INITBIG1" / "big.pdf";
  write_file(sparse, "%PDF-1.4\n");
  // resize_file extends the file to 1 GiB (1 << 30 bytes) without writing its data.
  std::filesystem::resize_file(sparse, uint64_t{1} << 30);
  auto doc = [](const char* key) {
    return json{{"key", key},        {"title", "t"},  {"abstractNote", "short"}, {"annotation", ""},
                {"creators", nullptr}, {"notes", nullptr}, {"tags", nullptr},        {"collections", nullptr}};
  };
  // k_pdf_worker_path is global; it is saved, pointed at VELQ_AGENT_BINARY for this call, and
  // restored right after so other tests keep their worker.
  const std::string worker = k_pdf_worker_path;
  k_pdf_worker_path = VELQ_AGENT_BINARY;
  EXPECT_EQ(post_init(json{{"docs", {doc("INITPDF1"), doc("INITBIG1")}}}.dump()).code, 200);
  k_pdf_worker_path = worker;
  EXPECT_FALSE(velq::docs_queue_empty()) << "the scan counts as queued from the answer on";

  // The items' rows are queued once their abstracts are in, so the files
  // they index copy the filled ones; the other rows do not wait for them.
  std::vector<std::string> rows;
  // Each pass drains whatever batches are queued and collects their rows, until the queue stays
  // empty, for at most 60 seconds.
  ASSERT_TRUE(velq::test::wait_until(
      [&] {
        for (const auto& batch : take_batches()) rows.insert(rows.end(), batch.begin(), batch.end());
        return velq::docs_queue_empty();
      },
      std::chrono::seconds(60)));
  // Sorted because the order in which the rows arrive is not fixed.
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(rows, (std::vector<std::string>{"pptx talk.pptx", "zotero-ft INITBIG1", "zotero-ft INITKEY1",
                                            "zotero-ft INITPDF1"}));
  std::lock_guard lock(g_extra_meta_mutex);
  // INITPDF1's pushed "short" abstract is replaced by its first page's text, while INITBIG1,
  // refused by size, keeps "short".
  EXPECT_EQ(extraDocsMeta["INITPDF1"].abstract, "Init first page\n\n");
  EXPECT_EQ(extraDocsMeta["INITBIG1"].abstract, "short");
}

}  // namespace
