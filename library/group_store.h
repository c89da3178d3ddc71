#pragma once
// Group store files: what the plug-in last pushed of each group library, one
// file per group source, the only record of a group's items besides their
// pages in the library index.
//
// ---------------------------------------------------------------------------
// On disk
//   Folder: <data root>/quillmere-groups (mode 0700), made on first write.
//   File:   the encoded source name followed by ".json" (mode 0600). The
//           encoding keeps the bytes A-Z a-z 0-9 . _ : - and writes every
//           other byte as "%" and two upper-case hex digits, so the group 42
//           is "zotero-group:42.json" and no name can hold "/". Decoding is
//           the exact inverse; a file name that is not the encoding of its
//           decoded name is not a store file.
//   Content: one JSON object {"items": [group item objects]}, written
//           compactly with object keys in ascending byte order.
//   Writes: the whole file goes to "<file>.tmp-XXXXXX" in the same folder,
//           is synced and renamed over the old file, then the folder is
//           synced: after a kill the file is the old one or the new one,
//           never a mix or an empty file. A temporary left by a kill never
//           ends in ".json", so listings do not take it for a group; the
//           service is only ever stopped by killing it, so such leftovers
//           are removed at start (remove_group_store_leftovers), before the
//           group's next write and when the group is removed.
//   Size:   a write that would make the file larger than the bound
//           (set_group_store_max_bytes) and larger than it is now is
//           refused before anything is written, and before the new text is
//           built: the size is counted item by item from the parsed items;
//           real groups stay far below it. Files up to
//           kGroupStoreReadLimitBytes are read.
//
// Readings: a file is read and parsed into a GroupStoreView, which stays
// cached, shared read-only by every later request, while the file keeps the
// stamp it had when it was read (inode, size, modification and change time;
// platform/file_stamp.h). A stamp taken within the tick of the kernel's file
// clock in which the file last changed proves nothing: such a reading serves
// its own request only. A change that this process writes installs its own
// result as the reading, so a push never reads back what it wrote. Another
// process changing a file (or a restart) shows in the stamp; a change that
// keeps inode, size and both times within one clock tick of this process's
// own write is the one change not seen.
//
// Memory: a parsed store takes 2 to 8 times its file. The readings of all
// groups share one budget (set_group_store_cache_bytes), counted by their
// footprints: those kept, those requests still hold, and, before a file is
// read, room for an estimate of its reading from the file's size. Past it
// the least recently used kept readings are dropped, a reading that does
// not fit waits for room, and a reading larger than the budget is made when
// nothing else is counted and serves its request only
// (library/group_store_cache.h). Once a large reading is freed, whoever
// dropped it last, the allocator's free pages go back to the system.
//
// Locks: one mutex per group source serialises every change of its file
// (save_group_items, update_group_items, remove_group_store); none is held
// while another group's is taken. Readers never take it: a rename replaces
// the file whole. Each store file's reading has a mutex of its own, held
// while it is checked, read or replaced, so that concurrent readers of a
// changed file wait for one reading instead of each making their own. Order:
// a group's mutex, then its reading's mutex, then the readings' map mutex.
// Waiting for room for a reading holds the first two; it ends when readings
// being made are done or requests let go of readings they hold. So a
// request lets go of a reading before it asks for another one or changes a
// store, and a change lets go of the reading it merged with before it takes
// the reading's mutex to install what it wrote.

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/file_stamp.h"

namespace quillmere_rpc {

// A store file that cannot be written, or that exists but cannot be read as
// a store file when a change must merge with it. Nothing was changed.
class GroupStoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A change refused because the file would grow past the size bound; the
// message names the group, both figures and the setting.
class GroupStoreFullError : public GroupStoreError {
 public:
  GroupStoreFullError(const std::string& sourceName, uint64_t bytes, uint64_t bound);
  uint64_t bytes;  // what the file would have grown to
  uint64_t bound;
};

// Sets the data root under which the store folder lies, and forgets every
// cached reading. Start-up calls it once before requests run; tests point it
// at a scratch folder.
void set_group_store_root(const std::string& dataRoot);

// Larger store files are not read (they count as unreadable).
inline constexpr uint64_t kGroupStoreReadLimitBytes = uint64_t{1} << 30;
// The bound on a store file's size that a write may not pass; set it at
// most to the read limit, or a write could make a file that is not read.
inline constexpr uint64_t kDefaultGroupStoreMaxBytes = uint64_t{256} << 20;
void set_group_store_max_bytes(uint64_t bytes);
uint64_t group_store_max_bytes();

// The budget of the kept readings of all groups together (see Memory above).
inline constexpr uint64_t kDefaultGroupStoreCacheBytes = uint64_t{512} << 20;
void set_group_store_cache_bytes(uint64_t bytes);
// The footprints of the readings kept now, summed, and the number of store
// files the cache knows (those with a kept reading or one a request still
// holds, and those a request is looking at this moment).
uint64_t group_store_cache_bytes();
size_t group_store_cache_files();
// What the budget counts now: the kept readings, readings that requests
// still hold, and the room reserved for readings being made; and the most it
// counted at once since the data root was last set.
uint64_t group_store_counted_bytes();
uint64_t group_store_counted_peak_bytes();
// How many readings wait for room now.
size_t group_store_readings_waiting();
// How many times freeing a reading of at least kGroupStoreReleaseBytes gave
// the allocator's free memory back to the system.
inline constexpr uint64_t kGroupStoreReleaseBytes = uint64_t{8} << 20;
uint64_t group_store_heap_releases();

// <data root>/quillmere-groups; empty while no data root is set.
std::string group_store_dir();

// The file name of a source's store file, and the inverse: the source name of
// a store file's name, or nothing when the name does not end in ".json", has
// nothing before it, or is not a valid encoding.
std::string group_store_file_name(const std::string& sourceName);
std::optional<std::string> group_source_of_file_name(const std::string& fileName);

// True when the source's file name, with the temporary suffix of a write,
// fits the file system's limit on a name: a group id of bytes the encoding
// writes as three can pass it while still short.
bool group_store_name_fits(const std::string& sourceName);

// The store folder followed by "/" and the source's file name.
std::string group_store_path(const std::string& sourceName);

// Removes the temporaries that killed writes left in the store folder (of
// any group). Start-up calls it once before requests run. Returns how many
// were removed.
size_t remove_group_store_leftovers();

// The source names of the store files present, in ascending byte order of
// their file names; empty when the folder is missing or unreadable.
std::vector<std::string> group_store_sources();

// One reading of a source's store file. Immutable once made.
class GroupStoreView {
 public:
  enum class State { kMissing, kOk, kUnreadable, kMalformed };

  // kMissing: no file (also when the store folder is missing or is no
  // folder); kUnreadable: a file that cannot be opened or read (also not a
  // regular file, or over 1 GiB); kMalformed: not JSON, not an object, or no
  // "items" array.
  State state() const { return state_; }
  // True when something stands at the file's path, readable or not.
  bool stored() const { return state_ != State::kMissing; }
  // The file's "items" array; an empty array unless state() is kOk.
  const nlohmann::json& items() const { return items_; }
  // The first item that is an object, has a string "key" equal to key
  // (exact) and whose "deleted" is not the boolean true; null when none.
  const nlohmann::json* live_item(const std::string& key) const;
  // The keys of such items, in file order, each once.
  const std::vector<std::string>& live_keys() const { return liveKeys_; }

  // The stamp of the file that was read; none when there was no file.
  const std::optional<velq::platform::FileStamp>& stamp() const { return stamp_; }
  // True when the stamp proves "unchanged" to later requests (see Readings
  // above).
  bool trusted() const { return trusted_; }
  // The heap bytes this reading holds: its items by their capacities, the
  // key index and the object itself (common/json_footprint.h).
  uint64_t footprint() const { return footprint_; }

  // items is ignored unless state is kOk.
  GroupStoreView(State state, nlohmann::json items, std::optional<velq::platform::FileStamp> stamp, bool trusted);

 private:
  State state_;
  nlohmann::json items_;
  std::unordered_map<std::string, size_t> liveIndex_;  // key -> position in items_
  std::vector<std::string> liveKeys_;
  std::optional<velq::platform::FileStamp> stamp_;
  bool trusted_;
  uint64_t footprint_ = 0;
};

// The source's current reading: the cached one while the file is unchanged
// (or one that another request holds), else a new reading of the file,
// made once there is room for it. Never null; reports nothing. A request
// takes it once and works on it throughout, and holds no other reading
// while it asks for it (see Locks above).
std::shared_ptr<const GroupStoreView> group_store_view(const std::string& sourceName);

// How many times a store file was opened and parsed since the process
// started (whatever came of it): what tells a cached reading from a new one.
uint64_t group_store_reads();

// The stored items: a copy of the file's "items" array; an empty array when
// the file is missing, unreadable, not JSON, not an object or has no "items"
// array. Reports nothing.
nlohmann::json group_items(const std::string& sourceName);

// The first stored item that is an object, has a string "key" equal to key
// (exact) and whose "deleted" is not the boolean true, as a copy; null when
// there is none.
nlohmann::json group_item_by_key(const std::string& sourceName, const std::string& key);

// The keys of the stored items that such a lookup finds (objects with a
// string "key" that are not deleted), in file order; empty when there is no
// store file. What a group's searches are limited to.
std::vector<std::string> live_group_keys(const std::string& sourceName);

// Replaces the file's content with {"items": items} durably (see above).
// Throws std::invalid_argument when items is not an array and
// GroupStoreError when the folder or the file cannot be written or the file
// would pass the size bound (the old file then stays as it was).
void save_group_items(const std::string& sourceName, const nlohmann::json& items);

// Read, merge and write as one change under the group's lock: merge receives
// the stored items (an empty array when there is no file) and returns the
// items to store; beforeWrite, when given, runs once those are known to fit
// the size bound, just before the file is replaced. Throws GroupStoreError,
// before merge runs, when the file exists but cannot be read as a store file
// (so a damaged or unreadable file is never replaced by the pushed items
// alone), GroupStoreFullError before beforeWrite runs when the result would
// pass the bound, and as save_group_items when the write fails. An exception from merge or
// beforeWrite leaves the file unchanged.
void update_group_items(const std::string& sourceName,
                        const std::function<nlohmann::json(const nlohmann::json& stored)>& merge,
                        const std::function<void()>& beforeWrite = {});

// The same change for a merge that picks the items to store among values
// that outlive the call (the stored items and the pushed ones) instead of
// copying them: the size bound is tested on them, and only a write that
// passes it builds the file's text. The json-returning form above is this
// one over the array that merge returns, without the scan below.
using GroupItemRefs = std::vector<const nlohmann::json*>;
//
// A store file that no kept reading holds is first scanned for its items'
// keys and sizes (library/group_store_scan.h), and merge runs over stubs of
// them ({"key": ...} objects): a change that cannot fit the bound is refused
// then, without the file being read whole. The scan is skipped where the
// file plus all that merge picks from no stored items cannot pass the
// bound, so merge must pick nothing else beside stored items. merge may
// therefore run up to three times, and must not add to what an earlier run
// of it counted.
void update_group_item_refs(const std::string& sourceName,
                            const std::function<GroupItemRefs(const nlohmann::json& stored)>& merge,
                            const std::function<void()>& beforeWrite = {});

// How many store files were scanned for keys and sizes before a change
// (without being read whole) since the process started.
uint64_t group_store_scans();

// How many bytes of store file text were built for writes since the process
// started: a refused change builds none.
uint64_t group_store_text_bytes_built();

// Removes the source's store file, and temporaries that killed writes of it
// left, under its lock. True when the file is gone afterwards (a missing file
// counts as gone).
bool remove_group_store(const std::string& sourceName);

}  // namespace quillmere_rpc
