#pragma once
// The index control and browse methods over scratch folders: a data root
// (group store files, the vault index folder), a notes vault, and a
// reference manager's data folder. Vault builds queued by "buildIndex" wait
// in jobs() until the test runs them. Each test starts with an empty vault
// index (a rebuild) and an empty documents queue, and leaves both so.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ingest/docs_queue.h"
#include "library/group_store.h"
#include "library/obsidian_vault.h"
#include "library/source_index.h"
#include "rpc/domain_error.h"
#include "domain_failure.h"
#include "rpc/index_hooks.h"
#include "rpc/method_table.h"
#include "rpc/source_ref.h"
#include "support/temp_dir.h"
#include "textindex/global_indexes.h"
#include "textindex/inverted_index.h"

namespace velq::test {

class IndexFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = temp_.str() + "/root";
    vault_ = temp_.str() + "/vault";
    library_ = temp_.str() + "/Zotero";
    std::filesystem::create_directories(root_);
    std::filesystem::create_directories(vault_);
    // Group pushes wait for the start-up load, which no test runs; its
    // part that matters here: the library index adopts its folder, where a
    // push writes its pages before it answers.
    mydocs_text_index().load_index(libraryIndex());
    velq::indexes_loaded().set();
    quillmere_rpc::set_group_store_root(root_);
    velq::set_vault_index_folder(root_, vaultIndex());
    velq::set_vault_index_provider([] { return quillmere_obsidian_index_ptr(); });
    quillmere_rpc::set_vault_index_dir(vaultIndex());
    const std::string vault = vault_;
    quillmere_rpc::set_vault_folder_reader([vault] { return vault; });
    const std::string library = library_;
    quillmere_rpc::set_library_folder_reader([library] { return library; });
    captureJobs();
    // A fresh, empty vault index in this test's folder.
    ASSERT_EQ(quillmere_index_obsidian_vault(vault_, vaultIndex(), true), 0);
    drainDocsQueue();
  }

  void TearDown() override {
    runJobs();
    drainDocsQueue();
    quillmere_rpc::set_background_runner({});
    quillmere_rpc::set_library_folder_reader({});
    quillmere_rpc::set_vault_folder_reader({});
    quillmere_rpc::set_vault_index_dir("");
    quillmere_rpc::set_group_store_root("");
  }

  // Background jobs wait in jobs() until runJobs().
  void captureJobs() {
    quillmere_rpc::set_background_runner([this](std::function<void()> job) {
      std::lock_guard lock(jobsMutex_);
      jobs_.push_back(std::move(job));
    });
  }

  std::string vaultIndex() const { return root_ + "/obsidian-text-index"; }
  std::string libraryIndex() const { return root_ + "/standard-text-index"; }

  void writeNote(const std::string& relative, const std::string& text) {
    write_file(std::filesystem::path(vault_) / relative, text);
  }

  // Runs the queued background jobs in order; returns how many ran.
  size_t runJobs() {
    std::vector<std::function<void()>> jobs;
    {
      std::lock_guard lock(jobsMutex_);
      jobs.swap(jobs_);
    }
    for (auto& job : jobs) job();
    return jobs.size();
  }
  size_t queuedJobs() {
    std::lock_guard lock(jobsMutex_);
    return jobs_.size();
  }

  static void drainDocsQueue() {
    while (!velq::docs_queue_empty()) velq::pop_docs_batch();
  }

  static nlohmann::json call(const std::string& method, const nlohmann::json& params) {
    return quillmere_rpc::dispatch(method, params);
  }

  // The DomainError of a call as "code: message", or "no error".
  static std::string failure(const std::string& method, const nlohmann::json& params) {
    return domain_failure([&] { call(method, params); });
  }

  TempDir temp_;
  std::string root_, vault_, library_;

 private:
  std::mutex jobsMutex_;
  std::vector<std::function<void()>> jobs_;  // guarded by jobsMutex_
};

}  // namespace velq::test
