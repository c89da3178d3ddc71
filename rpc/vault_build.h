#pragma once
// Admission of vault builds started by requests ("buildIndex" and
// "updateIndex" of the vault): one at a time. obsidian_build_running is set
// by one compare-and-exchange from false to true, so of several requests at
// once only one starts a build; "indexStatus" and "listSources" report the
// vault as "building" while it is set.
//
// A VaultBuildClaim owns the flag while it is held and gives it back on
// every path: release() (or the destructor, when the build threw or its job
// was dropped unrun) first publishes the vault index's change (seal, then
// drop the metadata caches) and then clears the flag, so the vault can never
// stay "building" and the caches never describe the index as it was before
// the build.

#include <atomic>

namespace quillmere_rpc {

extern std::atomic<bool> obsidian_build_running;

class VaultBuildClaim {
 public:
  // Tries to set the flag. alsoLibraryCache: the release drops the library
  // metadata cache too (a full build from "buildIndex").
  explicit VaultBuildClaim(bool alsoLibraryCache);
  ~VaultBuildClaim();
  VaultBuildClaim(const VaultBuildClaim&) = delete;
  VaultBuildClaim& operator=(const VaultBuildClaim&) = delete;

  // False when another build held the flag: this claim then does nothing.
  bool claimed() const { return claimed_; }
  // Publishes the change and clears the flag once; later calls do nothing.
  // Never throws: a failed publication is logged.
  void release() noexcept;

 private:
  const bool alsoLibraryCache_;
  std::atomic<bool> claimed_;
};

}  // namespace quillmere_rpc
