#include "rpc/index_control.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <iostream>
#include <memory>
#include <utility>

#include "ingest/docs_queue.h"
#include "ingest/library_folder.h"
#include "library/group_store.h"
#include "library/obsidian_vault.h"
#include "rpc/domain_error.h"
#include "rpc/index_hooks.h"
#include "rpc/meta_cache.h"
#include "rpc/source_ref.h"
#include "rpc/vault_build.h"
#include "textindex/global_indexes.h"

namespace quillmere_rpc {
namespace {

using nlohmann::json;

// Set while a "buildIndex" scan of the library runs, so two requests at once
// cannot both find the queue empty and both queue the same files.
std::atomic<bool> library_scan_running{false};

class LibraryScanClaim {
 public:
  LibraryScanClaim() {
    bool expected = false;
    claimed_ = library_scan_running.compare_exchange_strong(expected, true);
  }
  ~LibraryScanClaim() {
    if (claimed_) library_scan_running.store(false);
  }
  LibraryScanClaim(const LibraryScanClaim&) = delete;
  LibraryScanClaim& operator=(const LibraryScanClaim&) = delete;
  bool claimed() const { return claimed_; }

 private:
  bool claimed_ = false;
};

bool start_library_scan() {
  LibraryScanClaim claim;
  // Tested while claimed: a scan that ended just before cannot have pushed
  // a batch this one does not see.
  if (!claim.claimed() || !velq::docs_queue_empty()) return false;
  auto batch = std::make_shared<MyDocsData>();
  velq::scan_library_storage(library_folder(), *batch);
  return velq::push_docs_batch(std::move(batch));
}

void log_build_end(int64_t added) { std::cerr << "[Index] obsidian vault scan finished, added " << added << std::endl; }

bool start_vault_build(bool rebuild) {
  auto claim = std::make_shared<VaultBuildClaim>(/*alsoLibraryCache=*/true);
  if (!claim->claimed()) return false;
  std::string vault = configured_vault_folder();
  std::string indexDir = vault_index_dir();
  // A job dropped unrun (the runner threw) releases the claim with its last
  // copy; one that ran releases it at its end.
  run_in_background([claim, vault = std::move(vault), indexDir = std::move(indexDir), rebuild] {
    try {
      log_build_end(quillmere_index_obsidian_vault(vault, indexDir, rebuild));
    } catch (const std::exception& e) {
      std::cerr << "[Index] obsidian vault scan failed: " << e.what() << std::endl;
    } catch (...) {
      std::cerr << "[Index] obsidian vault scan failed" << std::endl;
    }
    claim->release();
  });
  return true;
}

}  // namespace

json rpc_build_index(const json& params) {
  const SourceRef source = resolve_source(params, false);
  if (source.is_group) throw DomainError("invalid_params", "buildIndex applies to the local source only");
  if (source.vaultlike) {
    auto force = params.find("force");
    const bool rebuild = force != params.end() && force->is_boolean() && force->get<bool>();
    return {{"started", start_vault_build(rebuild)}};
  }
  return {{"started", start_library_scan()}};
}

json rpc_update_index(const json& params) {
  const SourceRef source = resolve_source(params, false);
  if (!source.vaultlike) return {{"updated", 0}};
  VaultBuildClaim claim(/*alsoLibraryCache=*/false);
  if (!claim.claimed()) return {{"updated", 0}};
  // Counted against the loaded index, not the empty one of first use.
  const bool loaded = velq::vault_index_loaded().wait_for(kStartUpLoadWait);
  const size_t visibleBefore = loaded ? quillmere_obsidian_note_count() : 0;
  const int64_t added = quillmere_index_obsidian_vault(configured_vault_folder(), vault_index_dir(), false);
  claim.release();
  if (added < 0 || !loaded) return {{"updated", added}};
  // Notes the index held but did not show (restored into its writable
  // segment) are shown by the build's seal: they are updated too.
  const size_t visibleAfter = quillmere_obsidian_note_count();
  const auto shown = static_cast<int64_t>(visibleAfter > visibleBefore ? visibleAfter - visibleBefore : 0);
  return {{"updated", std::max(added, shown)}};
}

json rpc_delete_group_index(const json& params) {
  const SourceRef source = resolve_source(params, false);
  if (!source.is_group) throw DomainError("invalid_params", "deleteGroupIndex applies to zotero-group sources only");
  // A file that cannot be removed changes nothing the client can act on.
  (void)remove_group_store(source.name);
  invalidate_meta_cache();
  return {{"deleted", true}};
}

json rpc_index_status(const json& params) {
  const SourceRef source = resolve_source(params, false);
  json status = {{"source", source.name}, {"message", nullptr}};
  if (source.is_group) {
    const auto store = group_store_view(source.name);
    status["status"] = store->stored() ? "ready" : "missing";
    status["docs"] = store->stored() ? json(store->items().size()) : json();
  } else if (source.vaultlike) {
    // While the start-up load runs, the index is the empty one of first use.
    const bool loading = !velq::vault_index_loaded().is_set();
    const size_t notes = quillmere_obsidian_note_count();
    status["status"] = loading || obsidian_build_running.load() ? "building" : notes < 1 ? "missing" : "ready";
    status["docs"] = notes;
  } else {
    const bool loading = !velq::indexes_loaded().is_set();
    const int docs = get_total_docs();
    status["status"] = loading || !velq::docs_queue_empty() ? "building" : docs < 1 ? "missing" : "ready";
    status["docs"] = docs;
  }
  return status;
}

}  // namespace quillmere_rpc
