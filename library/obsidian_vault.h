#pragma once
// The vault index: a full-text index of the notes vault's Markdown notes, one
// page per note under the file key "obsidian:" + vault-relative path. Built
// from the vault folder (a full rebuild, or an incremental pass that adds
// notes whose key it does not hold yet), loaded at start-up, and read by the
// query services through quillmere_obsidian_index_ptr.
//
// Locks, in the only order in which they nest:
//   g_obsidian_build_mutex -> g_obsidian_mutex -> the index's own locks.
// g_obsidian_build_mutex is held by a build or the start-up load from start
// to end; only they add pages to the vault index or replace it, so one runs
// at a time. g_obsidian_mutex is held only to read, create or swap the
// pointer: requests never wait for a load or a build.
//
// Replacing the vault index (rebuild, start-up load) stops the replaced
// index's background threads once it is out of the pointer; a reader that
// still holds it keeps a usable, read-only copy that no longer writes to disk.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "common/ready_latch.h"

class InvertedIndex;

extern std::mutex g_obsidian_mutex;
extern std::mutex g_obsidian_build_mutex;
// Guarded by g_obsidian_mutex.
extern std::shared_ptr<InvertedIndex> g_obsidian_index;
// True once the start-up load ran or a rebuild installed an index. Guarded by
// g_obsidian_mutex; set only while g_obsidian_build_mutex is held.
extern bool g_obsidian_loaded;

namespace velq {

// Notes larger than this are skipped with a log line.
inline constexpr uint64_t kMaxVaultNoteBytes = uint64_t{16} << 20;

// The vault index folder that a rebuild may delete: indexDir, which must lie
// below dataRoot. Start-up calls it once; until then (and for any other
// folder) a rebuild refuses to run.
void set_vault_index_folder(const std::string& dataRoot, const std::string& indexDir);

// Set once the vault index that requests should see is installed: by the
// start-up load (also when it failed or threw: nobody may wait for ever), or
// by a rebuild or an incremental pass that ran the load itself. Until then
// the vault index is the empty one of first use, and an answer from it
// would call the vault empty.
ReadyLatch& vault_index_loaded();

}  // namespace velq

// Notes are read only from files that resolve to a place inside the vault
// (its folder resolved): a link to a file elsewhere is never indexed, checked
// on the walk and again on the descriptor the note is read through.
//
// Builds the vault index from vaultDir and writes it to indexDir. The build
// ends by sealing every page the index holds in memory and writing it
// durably (segments, then the index metadata), so that what a build
// reported is searchable at once after a kill and a restart. Returns the
// number of notes added, or -1 when vaultDir is empty or does not exist, or
// when a rebuild is asked for an indexDir other than the configured vault
// index folder (nothing is changed then). An incremental pass that finds the
// start-up load not yet done runs it first, so that it adds to the stored
// index and never writes a fresh one over it; it writes only into a folder
// that its index was loaded from (a damaged one waits for a rebuild).
int64_t quillmere_index_obsidian_vault(const std::string& vaultDir, const std::string& indexDir, bool rebuild);

// The start-up load: loads indexDir into a new vault index and installs it,
// unless a rebuild (or an earlier load) installed one. A missing index is
// written empty; a damaged one is left on disk as it is (the index starts
// empty and the next build rewrites it). A stored index holding notes whose
// path in vaultDir is now a link to a file outside the vault (indexed before
// such links were refused) is never installed: the vault is rebuilt into
// indexDir instead (an empty index when indexDir is not the configured vault
// index folder). An empty or missing vaultDir skips that check.
void quillmere_load_obsidian_index(const std::string& indexDir, const std::string& vaultDir);

// The current vault index; created empty on first use when none exists.
std::shared_ptr<InvertedIndex> quillmere_obsidian_index_ptr();

// Distinct non-empty file keys among the pages readers can see.
size_t quillmere_obsidian_note_count();
// The vault index's unique-file counter: notes loaded plus notes added.
int quillmere_obsidian_page_count();
