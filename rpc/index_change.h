#pragma once
// What a method that changed an index does before it answers: seal the
// index's new pages at once, then drop the metadata caches that describe it.
// In this order, a lookup right after the answer rebuilds the cache from
// pages it can see, instead of caching their absence for 30 seconds.

class InvertedIndex;

namespace quillmere_rpc {

// For the library index (group pushes and deletions): the library cache.
void publish_library_change(InvertedIndex& index);
// As publish_library_change, and between the seal and the cache the index
// is written to its folder durably (the sealed pages as a segment, then the
// index metadata): what the answer acknowledges survives a kill, and loads
// searchable. Throws std::runtime_error when the write failed (the pages
// stay in memory and searchable; the next flush tries again), so that the
// method never answers a change as done that a kill would lose.
void publish_library_change_durably(InvertedIndex& index);
// For the vault index (builds and updates): the vault cache, and the
// library cache too when alsoLibrary (a full vault build drops both).
void publish_vault_change(InvertedIndex& index, bool alsoLibrary);

}  // namespace quillmere_rpc
