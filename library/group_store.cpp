#include "library/group_store.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "common/json_util.h"
#include "platform/append_file.h"
#include "platform/fd_input_stream.h"
#include "platform/file_system.h"
#include "platform/folder_walk.h"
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

std::atomic<uint64_t> g_storeReads{0};
std::atomic<uint64_t> g_maxStoreBytes{kDefaultGroupStoreMaxBytes};

// Opens, stamps and parses the file at path. The stamp is taken from the
// open descriptor before the bytes are read: a change during the read
// changes the file's stamp, so the next request reads again.
std::shared_ptr<const GroupStoreView> read_store(const std::string& path) {
  velq::platform::RegularFile file = velq::platform::open_regular_file(path);
  if (file.error == ENOENT) return std::make_shared<GroupStoreView>(State::kMissing, nullptr, std::nullopt, false);
  g_storeReads.fetch_add(1, std::memory_order_relaxed);
  std::optional<velq::platform::FileStamp> stamp;
  if (file.ok()) stamp = velq::platform::file_stamp_of(file.fd.get());
  if (!stamp || stamp->size > kGroupStoreReadLimitBytes)
    return std::make_shared<GroupStoreView>(State::kUnreadable, nullptr, std::nullopt, false);
  const bool trusted = velq::platform::stamp_is_settled(*stamp);
  // Parsed from the descriptor as it is read: the file's bytes are never
  // held whole beside the items made from them.
  velq::platform::FdInputStream in(file.fd.get(), kGroupStoreReadLimitBytes);
  nlohmann::json doc = nlohmann::json::parse(in, nullptr, false);
  if (in.error() != 0 || in.exceeded())
    return std::make_shared<GroupStoreView>(State::kUnreadable, nullptr, std::nullopt, false);
  auto items = doc.is_object() ? doc.find("items") : doc.end();
  if (doc.is_discarded() || !doc.is_object() || items == doc.end() || !items->is_array())
    return std::make_shared<GroupStoreView>(State::kMalformed, nullptr, stamp, trusted);
  return std::make_shared<GroupStoreView>(State::kOk, std::move(*items), stamp, trusted);
}

// The cached reading of each store file, by path.
class GroupStoreReadings {
  struct Slot {
    std::mutex mutex;                             // guards view; see the header's lock order
    std::shared_ptr<const GroupStoreView> view;  // null: nothing worth keeping
  };

 public:
  // The file's reading: the cached one while the file keeps its stamp.
  std::shared_ptr<const GroupStoreView> current(const std::string& path) {
    std::shared_ptr<Slot> slot = slotFor(path);
    std::lock_guard lock(slot->mutex);
    if (slot->view && slot->view->trusted() && slot->view->stamp() &&
        velq::platform::file_stamp(path) == slot->view->stamp())
      return slot->view;
    std::shared_ptr<const GroupStoreView> view = read_store(path);
    // A missing or unreadable file costs nothing to look at again.
    slot->view = view->stamp() ? view : nullptr;
    return view;
  }

  // REQUIRES: the group's lock held, for a file this process just wrote or
  // removed.
  void replace(const std::string& path, std::shared_ptr<const GroupStoreView> view) {
    std::shared_ptr<Slot> slot = slotFor(path);
    std::lock_guard lock(slot->mutex);
    slot->view = view && view->stamp() ? std::move(view) : nullptr;
  }

  void clear() {
    std::lock_guard lock(mapMutex_);
    slots_.clear();
  }

 private:
  std::shared_ptr<Slot> slotFor(const std::string& path) {
    std::lock_guard lock(mapMutex_);
    auto& slot = slots_[path];
    if (!slot) slot = std::make_shared<Slot>();
    return slot;
  }

  // Leaf lock: held only to find or make a slot.
  std::mutex mapMutex_;
  std::map<std::string, std::shared_ptr<Slot>> slots_;
};

GroupStoreReadings& readings() {
  static GroupStoreReadings cache;
  return cache;
}

// REQUIRES: the group's lock held. current is the file's reading taken
// under that lock. Returns the reading of what was written.
std::shared_ptr<const GroupStoreView> write_store_locked(const std::string& sourceName, nlohmann::json items,
                                                         const GroupStoreView& current,
                                                         const std::function<void()>& beforeWrite) {
  if (!items.is_array()) throw std::invalid_argument("group items must be a JSON array");
  const std::string dir = group_store_dir();
  if (dir.empty()) throw GroupStoreError("the group store folder is not configured");
  if (!group_store_name_fits(sourceName))
    throw GroupStoreError("the group source name is too long to name a store file");
  const std::string name = group_store_file_name(sourceName);
  nlohmann::json doc = nlohmann::json::object();
  doc["items"] = std::move(items);
  const std::string bytes = velq::dump_json(doc);
  // A store already past the bound (written before there was one) may still
  // shrink or keep its size: that is how it gets back under.
  const uint64_t bound = g_maxStoreBytes.load(std::memory_order_relaxed);
  const uint64_t now = current.stamp() ? current.stamp()->size : 0;
  if (bytes.size() > bound && bytes.size() > now)
    throw GroupStoreError("the group store of " + sourceName + " would grow to " + std::to_string(bytes.size()) +
                          " bytes, past its bound of " + std::to_string(bound) +
                          " bytes (QUILLMERE_GROUP_STORE_MAX_BYTES); nothing was changed");
  if (beforeWrite) beforeWrite();
  if (int err = velq::platform::create_directories(dir, 0700); err != 0)
    throw GroupStoreError("cannot create the group store folder: " + std::string(std::strerror(err)));
  const std::string path = dir + "/" + name;
  if (int err = velq::platform::write_file_atomically(path, bytes, 0600); err != 0)
    throw GroupStoreError("cannot write the group store file: " + std::string(std::strerror(err)));
  // Trusted although just written: only another process changing the file
  // within this clock tick could make the stamp lie (see the header).
  return std::make_shared<GroupStoreView>(State::kOk, std::move(doc["items"]), velq::platform::file_stamp(path),
                                          true);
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
}

const nlohmann::json* GroupStoreView::live_item(const std::string& key) const {
  auto it = liveIndex_.find(key);
  return it == liveIndex_.end() ? nullptr : &items_[it->second];
}

std::shared_ptr<const GroupStoreView> group_store_view(const std::string& sourceName) {
  if (group_store_dir().empty())
    return std::make_shared<GroupStoreView>(State::kMissing, nullptr, std::nullopt, false);
  return readings().current(group_store_path(sourceName));
}

uint64_t group_store_reads() { return g_storeReads.load(std::memory_order_relaxed); }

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
  if (!items.is_array()) throw std::invalid_argument("group items must be a JSON array");
  const std::string dir = group_store_dir();
  if (dir.empty()) throw GroupStoreError("the group store folder is not configured");
  const std::string path = dir + "/" + group_store_file_name(sourceName);
  // Only the file's size matters here: it is not read.
  const GroupStoreView current(State::kOk, nullptr, velq::platform::file_stamp(path), false);
  readings().replace(path, write_store_locked(sourceName, items, current, {}));
}

void update_group_items(const std::string& sourceName,
                        const std::function<nlohmann::json(const nlohmann::json& stored)>& merge,
                        const std::function<void()>& beforeWrite) {
  GroupLocks::Held held(group_locks(), sourceName);
  if (group_store_dir().empty()) throw GroupStoreError("the group store folder is not configured");
  const std::string path = group_store_path(sourceName);
  const std::shared_ptr<const GroupStoreView> stored = readings().current(path);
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
  readings().replace(path, write_store_locked(sourceName, merge(stored->items()), *stored, beforeWrite));
}

bool remove_group_store(const std::string& sourceName) {
  GroupLocks::Held held(group_locks(), sourceName);
  if (group_store_dir().empty()) return true;
  const std::string path = group_store_path(sourceName);
  const bool gone = velq::platform::remove_file(path) == 0;
  readings().replace(path, nullptr);
  return gone;
}

}  // namespace quillmere_rpc
