#include "library/group_store.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>

#include "common/json_footprint.h"
#include "common/json_util.h"
#include "library/group_store_cache.h"
#include "library/group_store_scan.h"
#include "platform/append_file.h"
#include "platform/fd_input_stream.h"
#include "platform/file_system.h"
#include "platform/folder_walk.h"
#include "platform/heap_trim.h"
#include "platform/regular_file.h"

namespace quillmere_rpc {
namespace {

constexpr const char* kStoreFolderName = "quillmere-groups";
constexpr std::string_view kSuffix = ".json";
// NAME_MAX, less the suffix that the temporary of an atomic write adds
// (".tmp-XXXXXX").
constexpr size_t kMaxFileNameBytes = 255 - 11;

std::mutex& root_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::string& store_root() {
  static std::string root;  // guarded by root_mutex()
  return root;
}

bool kept_byte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == ':' || c == '-';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;  // lower-case digits are not what the encoder writes
}

// One mutex per group source, alive while someone holds or waits for it.
class GroupLocks {
  struct Entry {
    std::mutex mutex;
    int users = 0;  // guarded by GroupLocks::mapMutex_
  };

 public:
  class Held {
   public:
    Held(GroupLocks& owner, std::string name) : owner_(owner), name_(std::move(name)) {
      entry_ = owner_.acquire(name_);
      entry_->mutex.lock();
    }
    ~Held() {
      entry_->mutex.unlock();
      owner_.release(name_);
    }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

   private:
    GroupLocks& owner_;
    std::string name_;
    std::shared_ptr<Entry> entry_;
  };

 private:
  std::shared_ptr<Entry> acquire(const std::string& name) {
    std::lock_guard lock(mapMutex_);
    auto& entry = entries_[name];
    if (!entry) entry = std::make_shared<Entry>();
    ++entry->users;
    return entry;
  }

  void release(const std::string& name) {
    std::lock_guard lock(mapMutex_);
    auto it = entries_.find(name);
    if (it != entries_.end() && --it->second->users == 0) entries_.erase(it);
  }

  // Leaf lock: held only to find, count and drop entries.
  std::mutex mapMutex_;
  std::map<std::string, std::shared_ptr<Entry>> entries_;
};

GroupLocks& group_locks() {
  static GroupLocks locks;
  return locks;
}

using State = GroupStoreView::State;
using nlohmann::json;

std::atomic<uint64_t> g_storeReads{0};
std::atomic<uint64_t> g_storeScans{0};
std::atomic<uint64_t> g_maxStoreBytes{kDefaultGroupStoreMaxBytes};
std::atomic<uint64_t> g_heapReleases{0};
std::atomic<uint64_t> g_textBytesBuilt{0};

// Every reading is made here: freeing a large one, wherever its last user
// lets go of it, hands the allocator's free pages back, or the process keeps
// its peak after the reading is gone.
std::shared_ptr<const GroupStoreView> make_view(State state, json items,
                                                std::optional<velq::platform::FileStamp> stamp, bool trusted) {
  return std::shared_ptr<const GroupStoreView>(
      new GroupStoreView(state, std::move(items), stamp, trusted), [](const GroupStoreView* view) {
        const bool large = view->footprint() >= kGroupStoreReleaseBytes;
        delete view;
        if (!large) return;
        velq::platform::release_free_heap();
        g_heapReleases.fetch_add(1, std::memory_order_relaxed);
      });
}

std::shared_ptr<const GroupStoreView> missing_view() { return make_view(State::kMissing, nullptr, std::nullopt, false); }

// Opens, stamps and parses the file at path. The stamp is taken from the
// open descriptor before the bytes are read: a change during the read
// changes the file's stamp, so the next request reads again.
std::shared_ptr<const GroupStoreView> read_store(const std::string& path) {
  velq::platform::RegularFile file = velq::platform::open_regular_file(path);
  // ENOTDIR: the store folder is something else than a folder, so no store
  // file can stand below it.
  if (file.error == ENOENT || file.error == ENOTDIR) return missing_view();
  g_storeReads.fetch_add(1, std::memory_order_relaxed);
  std::optional<velq::platform::FileStamp> stamp;
  if (file.ok()) stamp = velq::platform::file_stamp_of(file.fd.get());
  if (!stamp || stamp->size > kGroupStoreReadLimitBytes) return make_view(State::kUnreadable, nullptr, std::nullopt, false);
  const bool trusted = velq::platform::stamp_is_settled(*stamp);
  // Parsed from the descriptor as it is read: the file's bytes are never
  // held whole beside the items made from them.
  velq::platform::FdInputStream in(file.fd.get(), kGroupStoreReadLimitBytes);
  json doc = json::parse(in, nullptr, false);
  if (in.error() != 0 || in.exceeded()) return make_view(State::kUnreadable, nullptr, std::nullopt, false);
  auto items = doc.is_object() ? doc.find("items") : doc.end();
  if (doc.is_discarded() || !doc.is_object() || items == doc.end() || !items->is_array())
    return make_view(State::kMalformed, nullptr, stamp, trusted);
  return make_view(State::kOk, std::move(*items), stamp, trusted);
}

GroupStoreCache& readings() {
  // Never destroyed: a reading may still be let go of while the process
  // ends, and that uncounts it here.
  static GroupStoreCache& cache = *new GroupStoreCache(kDefaultGroupStoreCacheBytes);
  return cache;
}

// A reading is estimated before it is made from the items that the start
// of its file holds: what they take parsed, per byte of their text, times
// the file's size. Items differ from one store to another far more than
// within one (long notes take about their text, items of many small fields
// three to four times it, bare keys and titles twelve), and the start of a
// file is read again at once by the reading itself. A file no larger than
// the sample is not sampled: that would parse it twice for an estimate that
// matters little.
constexpr uint64_t kEstimateSampleBytes = uint64_t{256} << 10;
// Per file byte, when the file is not sampled, no whole item is within the
// sample or the file is not in the form the store writes: a little more
// than ordinary items take.
constexpr double kUnsampledBytesPerFileByte = 4.0;

// Where the last whole item of a store text's beginning ends (the text
// begins as the store writes it); 0 when none does.
size_t end_of_whole_items(std::string_view text) {
  if (!text.starts_with(kStoreTextHead)) return 0;
  size_t end = 0;
  int depth = 0;
  bool inString = false;
  bool escaped = false;
  for (size_t i = kStoreTextHead.size(); i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (--depth < 0) break;  // the end of the items
      if (depth == 0) end = i + 1;
    }
  }
  return end;
}

// What the whole items within the file's first kEstimateSampleBytes take
// parsed, per byte of their text.
double sampled_bytes_per_file_byte(const std::string& path) {
  velq::platform::RegularFile file = velq::platform::open_regular_file(path);
  if (!file.ok()) return kUnsampledBytesPerFileByte;
  velq::platform::FdInputStream in(file.fd.get(), kEstimateSampleBytes);
  std::string text(std::istreambuf_iterator<char>(in), {});
  const size_t end = end_of_whole_items(text);
  if (end == 0) return kUnsampledBytesPerFileByte;
  text.resize(end);
  text += kStoreTextTail;
  json sample = json::parse(text, nullptr, false);
  if (!sample.is_object() || !sample["items"].is_array()) return kUnsampledBytesPerFileByte;
  const GroupStoreView parsed(State::kOk, std::move(sample["items"]), std::nullopt, false);
  return static_cast<double>(parsed.footprint()) / static_cast<double>(text.size());
}

// The bytes a reading of the file at path is expected to take; 0 when no
// file is read (none, or one past the read limit).
uint64_t reading_estimate(const std::string& path, const std::optional<velq::platform::FileStamp>& stamp) {
  if (!stamp || stamp->size > kGroupStoreReadLimitBytes) return 0;
  const double perFileByte =
      stamp->size > kEstimateSampleBytes ? sampled_bytes_per_file_byte(path) : kUnsampledBytesPerFileByte;
  return static_cast<uint64_t>(perFileByte * static_cast<double>(stamp->size)) +
         velq::heap_block_bytes(sizeof(GroupStoreView));
}

// The kept reading of the file while the file keeps its stamp; null when
// there is none.
std::shared_ptr<const GroupStoreView> kept_reading(const std::string& path) {
  GroupStoreCache::Lookup lookup(readings(), path);
  auto kept = lookup.kept();
  return kept && velq::platform::file_stamp(path) == kept->stamp() ? kept : nullptr;
}

// The file's reading: the kept one while the file keeps its stamp, else a
// new one, kept when it is worth keeping.
std::shared_ptr<const GroupStoreView> current_reading(const std::string& path) {
  std::vector<GroupStoreCache::View> dropped;  // freed once no file's mutex is held
  GroupStoreCache::Lookup lookup(readings(), path);
  const std::optional<velq::platform::FileStamp> stamp = velq::platform::file_stamp(path);
  if (auto kept = lookup.kept(); kept && stamp == kept->stamp()) return kept;
  lookup.reserve(reading_estimate(path, stamp));
  std::shared_ptr<const GroupStoreView> view = read_store(path);
  dropped = lookup.keep(view);
  return view;
}

// REQUIRES: the group's lock held, for a file this process just wrote or
// removed.
void replace_reading(const std::string& path, std::shared_ptr<const GroupStoreView> view) {
  std::vector<GroupStoreCache::View> dropped = GroupStoreCache::Lookup(readings(), path).keep(view);
}

// The size of the text of a store holding items ({"items":[...]}, compact),
// each item's own text counted by item_bytes.
template <class ItemBytes>
uint64_t store_text_bytes(const GroupItemRefs& items, ItemBytes item_bytes) {
  uint64_t bytes = kStoreTextHead.size() + kStoreTextTail.size() + (items.empty() ? 0 : items.size() - 1);
  for (const json* item : items) bytes += item_bytes(item);
  return bytes;
}

uint64_t written_bytes(const json* item) { return velq::dumped_json_bytes(*item); }

// A store already past the bound (written before there was one) may still
// shrink or keep its size: that is how it gets back under.
void refuse_past_bound(const std::string& sourceName, uint64_t bytes, uint64_t now) {
  const uint64_t bound = g_maxStoreBytes.load(std::memory_order_relaxed);
  if (bytes > bound && bytes > now) throw GroupStoreFullError(sourceName, bytes, bound);
}

std::string store_text(const GroupItemRefs& items, uint64_t bytes) {
  std::string text;
  text.reserve(bytes);
  text += kStoreTextHead;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) text += ',';
    velq::append_json(text, *items[i]);
  }
  text += kStoreTextTail;
  g_textBytesBuilt.fetch_add(text.size(), std::memory_order_relaxed);
  return text;
}

// Whether a reading that copies items could be kept at all; a copy that
// could not is not made.
bool reading_may_be_kept(const GroupItemRefs& items) {
  uint64_t bytes = velq::heap_block_bytes(items.size() * sizeof(json));
  for (const json* item : items) bytes += velq::json_heap_bytes(*item);
  return bytes <= readings().budget();
}

// The name of a temporary that a write of the store file fileName makes
// (write_file_atomically: "<file>.tmp-" and six characters).
bool is_temporary_of(std::string_view entry, std::string_view fileName) {
  constexpr std::string_view kTmp = ".tmp-";
  return entry.size() == fileName.size() + kTmp.size() + 6 && entry.starts_with(fileName) &&
         entry.substr(fileName.size(), kTmp.size()) == kTmp;
}

// Removes the entries of the store folder that are temporaries of a store
// file, of the file named fileName only when it is given. REQUIRES: no write
// of those files runs (their groups' locks held, or start-up).
size_t remove_temporaries(const std::optional<std::string>& fileName) {
  const std::string dir = group_store_dir();
  if (dir.empty()) return 0;
  velq::platform::FdResult folder = velq::platform::open_folder(dir);
  if (!folder.ok()) return 0;
  size_t removed = 0;
  for (const auto& entry : velq::platform::list_folder_entries(folder.fd.get()).entries) {
    if (entry.kind == velq::platform::EntryKind::kFolder) continue;
    const size_t cut = entry.name.rfind(".tmp-");
    if (cut == std::string::npos) continue;
    const std::string owner = entry.name.substr(0, cut);
    if (fileName ? owner != *fileName : !group_source_of_file_name(owner)) continue;
    if (!is_temporary_of(entry.name, owner)) continue;
    if (velq::platform::remove_file_in(folder.fd.get(), entry.name) == 0) ++removed;
  }
  return removed;
}

// REQUIRES: the group's lock held. current is the file's reading taken
// under that lock. Returns the reading of what was written, or null when it
// is too large to keep.
std::shared_ptr<const GroupStoreView> write_store_locked(const std::string& sourceName, const GroupItemRefs& items,
                                                         const GroupStoreView& current,
                                                         const std::function<void()>& beforeWrite) {
  const std::string dir = group_store_dir();
  if (dir.empty()) throw GroupStoreError("the group store folder is not configured");
  if (!group_store_name_fits(sourceName))
    throw GroupStoreError("the group source name is too long to name a store file");
  const std::string name = group_store_file_name(sourceName);
  const uint64_t bytes = store_text_bytes(items, written_bytes);
  refuse_past_bound(sourceName, bytes, current.stamp() ? current.stamp()->size : 0);
  if (beforeWrite) beforeWrite();
  if (int err = velq::platform::create_directories(dir, 0700); err != 0)
    throw GroupStoreError("cannot create the group store folder: " + std::string(std::strerror(err)));
  remove_temporaries(name);
  const std::string path = dir + "/" + name;
  if (int err = velq::platform::write_file_atomically(path, store_text(items, bytes), 0600); err != 0)
    throw GroupStoreError("cannot write the group store file: " + std::string(std::strerror(err)));
  if (!reading_may_be_kept(items)) return nullptr;
  json copy = json::array();
  copy.get_ref<json::array_t&>().reserve(items.size());
  for (const json* item : items) copy.push_back(*item);
  // Trusted although just written: only another process changing the file
  // within this clock tick could make the stamp lie (see the header).
  return make_view(State::kOk, std::move(copy), velq::platform::file_stamp(path), true);
}

// REQUIRES: the group's lock held, and no kept reading of the file. Before
// a store is read whole (3 to 8 times its file), its items' keys and sizes
// alone tell whether the change can fit the bound: merge runs over stubs of
// the stored items, and the size of what it picks is counted from their
// bytes in the file. Throws GroupStoreFullError when it cannot fit; returns
// when it may (or the file is not in the form the scan reads), and the
// change goes on as usual, its exact size tested again on the real items.
void refuse_past_bound_unread(const std::string& sourceName, const std::string& path,
                              const std::function<GroupItemRefs(const json& stored)>& merge) {
  velq::platform::RegularFile file = velq::platform::open_regular_file(path);
  if (!file.ok()) return;
  const std::optional<velq::platform::FileStamp> stamp = velq::platform::file_stamp_of(file.fd.get());
  if (!stamp || stamp->size > kGroupStoreReadLimitBytes) return;
  // No scan where even every item merge adds, added to the whole file,
  // stays within the bound.
  const uint64_t most = stamp->size + store_text_bytes(merge(json::array()), written_bytes);
  if (most <= g_maxStoreBytes.load(std::memory_order_relaxed)) return;
  velq::platform::FdInputStream in(file.fd.get(), kGroupStoreReadLimitBytes);
  const std::optional<StoreItemScan> scan = scan_store_items(in);
  if (!scan || in.error() != 0 || in.exceeded()) return;
  g_storeScans.fetch_add(1, std::memory_order_relaxed);
  const uint64_t bytes = store_text_bytes(merge(scan->stubs), [&](const json* item) {
    const std::optional<uint64_t> scanned = scan->bytes_of(item);
    return scanned ? *scanned : velq::dumped_json_bytes(*item);
  });
  refuse_past_bound(sourceName, bytes, stamp->size);
}

GroupItemRefs refs_of(const json& items) {
  if (!items.is_array()) throw std::invalid_argument("group items must be a JSON array");
  GroupItemRefs refs;
  refs.reserve(items.size());
  for (const json& item : items) refs.push_back(&item);
  return refs;
}

}  // namespace

void set_group_store_root(const std::string& dataRoot) {
  {
    std::lock_guard lock(root_mutex());
    store_root() = dataRoot;
  }
  readings().clear();
}

void set_group_store_max_bytes(uint64_t bytes) { g_maxStoreBytes.store(bytes, std::memory_order_relaxed); }

uint64_t group_store_max_bytes() { return g_maxStoreBytes.load(std::memory_order_relaxed); }

std::string group_store_dir() {
  std::lock_guard lock(root_mutex());
  return store_root().empty() ? std::string() : store_root() + "/" + kStoreFolderName;
}

std::string group_store_file_name(const std::string& sourceName) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(sourceName.size() + kSuffix.size());
  for (unsigned char c : sourceName) {
    if (kept_byte(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  out += kSuffix;
  return out;
}

std::optional<std::string> group_source_of_file_name(const std::string& fileName) {
  if (fileName.size() <= kSuffix.size() || !fileName.ends_with(kSuffix)) return std::nullopt;
  const std::string_view encoded(fileName.data(), fileName.size() - kSuffix.size());
  std::string out;
  for (size_t i = 0; i < encoded.size(); ++i) {
    const auto c = static_cast<unsigned char>(encoded[i]);
    if (kept_byte(c)) {
      out += static_cast<char>(c);
      continue;
    }
    if (c != '%' || i + 2 >= encoded.size()) return std::nullopt;
    const int high = hex_value(encoded[i + 1]);
    const int low = hex_value(encoded[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    const auto decoded = static_cast<unsigned char>(high * 16 + low);
    // A kept byte written as %XX is not what the encoder makes: two file
    // names would name one source.
    if (kept_byte(decoded)) return std::nullopt;
    out += static_cast<char>(decoded);
    i += 2;
  }
  return out;
}

bool group_store_name_fits(const std::string& sourceName) {
  return group_store_file_name(sourceName).size() <= kMaxFileNameBytes;
}

std::string group_store_path(const std::string& sourceName) {
  return group_store_dir() + "/" + group_store_file_name(sourceName);
}

std::vector<std::string> group_store_sources() {
  std::vector<std::string> sources;
  const std::string dir = group_store_dir();
  if (dir.empty()) return sources;
  velq::platform::FdResult folder = velq::platform::open_folder(dir);
  if (!folder.ok()) return sources;
  velq::platform::FolderListing listing = velq::platform::list_folder_entries(folder.fd.get());
  for (const auto& entry : listing.entries) {
    if (entry.kind != velq::platform::EntryKind::kFile) continue;
    if (auto source = group_source_of_file_name(entry.name)) sources.push_back(std::move(*source));
  }
  return sources;
}

namespace {

// The key of a stored item that is an object with a string "key" and not
// deleted; null otherwise.
const std::string* live_item_key(const nlohmann::json& item) {
  if (!item.is_object()) return nullptr;
  auto k = item.find("key");
  if (k == item.end() || !k->is_string()) return nullptr;
  auto deleted = item.find("deleted");
  if (deleted != item.end() && deleted->is_boolean() && deleted->get<bool>()) return nullptr;
  return &k->get_ref<const std::string&>();
}

}  // namespace

GroupStoreFullError::GroupStoreFullError(const std::string& sourceName, uint64_t bytes, uint64_t bound)
    : GroupStoreError("the group store of " + sourceName + " would grow to " + std::to_string(bytes) +
                      " bytes, past its bound of " + std::to_string(bound) +
                      " bytes (QUILLMERE_GROUP_STORE_MAX_BYTES); nothing was changed"),
      bytes(bytes),
      bound(bound) {}

GroupStoreView::GroupStoreView(State state, nlohmann::json items, std::optional<velq::platform::FileStamp> stamp,
                               bool trusted)
    : state_(state),
      items_(state == State::kOk ? std::move(items) : nlohmann::json::array()),
      stamp_(stamp),
      trusted_(trusted) {
  for (size_t i = 0; i < items_.size(); ++i) {
    const std::string* key = live_item_key(items_[i]);
    if (key != nullptr && liveIndex_.emplace(*key, i).second) liveKeys_.push_back(*key);
  }
  // The index's nodes hold a key, a position, a cached hash and a link.
  constexpr uint64_t kIndexNodeBytes = sizeof(void*) + sizeof(std::string) + 2 * sizeof(size_t);
  uint64_t keys = 0;
  for (const std::string& key : liveKeys_) keys += velq::string_heap_bytes(key);
  footprint_ = velq::heap_block_bytes(sizeof(GroupStoreView)) + velq::json_heap_bytes(items_) +
               velq::heap_block_bytes(liveIndex_.bucket_count() * sizeof(void*)) +
               liveIndex_.size() * velq::heap_block_bytes(kIndexNodeBytes) +
               velq::heap_block_bytes(liveKeys_.capacity() * sizeof(std::string)) + 2 * keys;
}

const nlohmann::json* GroupStoreView::live_item(const std::string& key) const {
  auto it = liveIndex_.find(key);
  return it == liveIndex_.end() ? nullptr : &items_[it->second];
}

std::shared_ptr<const GroupStoreView> group_store_view(const std::string& sourceName) {
  if (group_store_dir().empty()) return missing_view();
  return current_reading(group_store_path(sourceName));
}

uint64_t group_store_reads() { return g_storeReads.load(std::memory_order_relaxed); }

uint64_t group_store_scans() { return g_storeScans.load(std::memory_order_relaxed); }

void set_group_store_cache_bytes(uint64_t bytes) { readings().set_budget(bytes); }

uint64_t group_store_cache_bytes() { return readings().bytes(); }

uint64_t group_store_counted_bytes() { return readings().counted(); }

uint64_t group_store_counted_peak_bytes() { return readings().peak(); }

size_t group_store_readings_waiting() { return readings().waiting(); }

size_t group_store_cache_files() { return readings().files(); }

uint64_t group_store_heap_releases() { return g_heapReleases.load(std::memory_order_relaxed); }

uint64_t group_store_text_bytes_built() { return g_textBytesBuilt.load(std::memory_order_relaxed); }

size_t remove_group_store_leftovers() { return remove_temporaries(std::nullopt); }

nlohmann::json group_items(const std::string& sourceName) { return group_store_view(sourceName)->items(); }

nlohmann::json group_item_by_key(const std::string& sourceName, const std::string& key) {
  const auto view = group_store_view(sourceName);
  const nlohmann::json* item = view->live_item(key);
  return item != nullptr ? *item : nlohmann::json();
}

std::vector<std::string> live_group_keys(const std::string& sourceName) {
  return group_store_view(sourceName)->live_keys();
}

void save_group_items(const std::string& sourceName, const nlohmann::json& items) {
  GroupLocks::Held held(group_locks(), sourceName);
  const GroupItemRefs refs = refs_of(items);
  const std::string dir = group_store_dir();
  if (dir.empty()) throw GroupStoreError("the group store folder is not configured");
  const std::string path = dir + "/" + group_store_file_name(sourceName);
  // Only the file's size matters here: it is not read.
  const GroupStoreView current(State::kOk, nullptr, velq::platform::file_stamp(path), false);
  replace_reading(path, write_store_locked(sourceName, refs, current, {}));
}

namespace {

// scanFirst: merge picks among the stored and pushed values themselves, so
// that a scan's stubs tell the size of what it picks.
void update_store(const std::string& sourceName, const std::function<GroupItemRefs(const json& stored)>& merge,
                  const std::function<void()>& beforeWrite, bool scanFirst) {
  GroupLocks::Held held(group_locks(), sourceName);
  if (group_store_dir().empty()) throw GroupStoreError("the group store folder is not configured");
  const std::string path = group_store_path(sourceName);
  std::shared_ptr<const GroupStoreView> stored = kept_reading(path);
  if (!stored) {
    if (scanFirst) refuse_past_bound_unread(sourceName, path, merge);
    stored = current_reading(path);
  }
  switch (stored->state()) {
    case State::kMissing:
    case State::kOk:
      break;
    case State::kUnreadable:
      throw GroupStoreError("the group store file cannot be read; nothing was changed");
    case State::kMalformed:
      throw GroupStoreError(
          "the group store file is not a valid store file; nothing was changed (delete the group's index to start "
          "it again)");
  }
  std::shared_ptr<const GroupStoreView> written =
      write_store_locked(sourceName, merge(stored->items()), *stored, beforeWrite);
  // A reading held while the file's mutex is waited for could be what a
  // reader holding that mutex waits to see freed (group_store_cache.h).
  stored.reset();
  replace_reading(path, std::move(written));
}

}  // namespace

void update_group_item_refs(const std::string& sourceName, const std::function<GroupItemRefs(const json& stored)>& merge,
                            const std::function<void()>& beforeWrite) {
  update_store(sourceName, merge, beforeWrite, true);
}

void update_group_items(const std::string& sourceName, const std::function<json(const json& stored)>& merge,
                        const std::function<void()>& beforeWrite) {
  json merged;  // outlives the references to its items
  update_store(
      sourceName,
      [&](const json& stored) {
        merged = merge(stored);
        return refs_of(merged);
      },
      beforeWrite, false);
}

bool remove_group_store(const std::string& sourceName) {
  GroupLocks::Held held(group_locks(), sourceName);
  if (group_store_dir().empty()) return true;
  const std::string path = group_store_path(sourceName);
  const bool gone = velq::platform::remove_file(path) == 0;
  remove_temporaries(group_store_file_name(sourceName));
  replace_reading(path, nullptr);
  return gone;
}

}  // namespace quillmere_rpc
