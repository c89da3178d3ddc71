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
//           ends in ".json", so listings do not take it for a group.
//
// Locks: one mutex per group source serialises every change of its file
// (save_group_items, update_group_items, remove_group_store); none is held
// while another group's is taken. Readers take no lock: a rename replaces
// the file whole.

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace quillmere_rpc {

// A store file that cannot be written, or that exists but cannot be read as
// a store file when a change must merge with it. Nothing was changed.
class GroupStoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Sets the data root under which the store folder lies. Start-up calls it
// once before requests run; tests point it at a scratch folder.
void set_group_store_root(const std::string& dataRoot);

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

// The source names of the store files present, in ascending byte order of
// their file names; empty when the folder is missing or unreadable.
std::vector<std::string> group_store_sources();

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
// GroupStoreError when the folder or the file cannot be written (the old file
// then stays as it was).
void save_group_items(const std::string& sourceName, const nlohmann::json& items);

// Read, merge and write as one change under the group's lock: merge receives
// the stored items (an empty array when there is no file) and returns the
// items to store. Throws GroupStoreError, before merge runs, when the file
// exists but cannot be read as a store file (so a damaged or unreadable file
// is never replaced by the pushed items alone), and as save_group_items when
// the write fails. An exception from merge leaves the file unchanged.
void update_group_items(const std::string& sourceName,
                        const std::function<nlohmann::json(nlohmann::json stored)>& merge);

// Removes the source's store file under its lock. True when it is gone
// afterwards (a missing file counts as gone).
bool remove_group_store(const std::string& sourceName);

}  // namespace quillmere_rpc
