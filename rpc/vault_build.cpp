#include "rpc/vault_build.h"

#include <exception>
#include <iostream>
#include <memory>

#include "library/obsidian_vault.h"
#include "rpc/index_change.h"
#include "rpc/meta_cache.h"

namespace quillmere_rpc {

std::atomic<bool> obsidian_build_running{false};

namespace {

bool try_set_flag() {
  bool expected = false;
  return obsidian_build_running.compare_exchange_strong(expected, true);
}

// Dropped even when sealing failed: the caches' next rebuild then reads the
// index as the flusher leaves it, never the picture from before the build.
void drop_caches(bool alsoLibrary) noexcept {
  try {
    invalidate_source_meta_cache();
    if (alsoLibrary) invalidate_meta_cache();
  } catch (...) {
  }
}

}  // namespace

VaultBuildClaim::VaultBuildClaim(bool alsoLibraryCache)
    : alsoLibraryCache_(alsoLibraryCache), claimed_(try_set_flag()) {}

VaultBuildClaim::~VaultBuildClaim() { release(); }

void VaultBuildClaim::release() noexcept {
  if (!claimed_.exchange(false)) return;
  try {
    // A rebuild replaced the index: the one to seal is the current one.
    std::shared_ptr<InvertedIndex> index = quillmere_obsidian_index_ptr();
    publish_vault_change(*index, alsoLibraryCache_);
  } catch (const std::exception& e) {
    std::cerr << "[Index] cannot publish the vault index after a build: " << e.what() << std::endl;
    drop_caches(alsoLibraryCache_);
  } catch (...) {
    std::cerr << "[Index] cannot publish the vault index after a build" << std::endl;
    drop_caches(alsoLibraryCache_);
  }
  obsidian_build_running.store(false);
}

}  // namespace quillmere_rpc
