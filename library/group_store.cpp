#include "library/group_store.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "common/json_util.h"
#include "platform/append_file.h"
#include "platform/file_system.h"
#include "platform/folder_walk.h"
#include "platform/regular_file.h"

namespace quillmere_rpc {
namespace {

constexpr const char* kStoreFolderName = "quillmere-groups";
constexpr std::string_view kSuffix = ".json";
// A store file larger than this is not read (it counts as unreadable).
constexpr uint64_t kMaxStoreFileBytes = uint64_t{1} << 30;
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

enum class StoreRead { kMissing, kOk, kUnreadable, kMalformed };

StoreRead read_store(const std::string& path, nlohmann::json& items) {
  items = nlohmann::json::array();
  std::vector<uint8_t> bytes;
  int error = velq::platform::read_regular_file(path, kMaxStoreFileBytes, bytes);
  if (error == ENOENT) return StoreRead::kMissing;
  if (error != 0) return StoreRead::kUnreadable;
  nlohmann::json doc = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return StoreRead::kMalformed;
  auto it = doc.find("items");
  if (it == doc.end() || !it->is_array()) return StoreRead::kMalformed;
  items = std::move(*it);
  return StoreRead::kOk;
}

// REQUIRES: the group's lock held.
void write_store_locked(const std::string& sourceName, const nlohmann::json& items) {
  if (!items.is_array()) throw std::invalid_argument("group items must be a JSON array");
  const std::string dir = group_store_dir();
  if (dir.empty()) throw GroupStoreError("the group store folder is not configured");
  if (!group_store_name_fits(sourceName))
    throw GroupStoreError("the group source name is too long to name a store file");
  const std::string name = group_store_file_name(sourceName);
  if (int err = velq::platform::create_directories(dir, 0700); err != 0)
    throw GroupStoreError("cannot create the group store folder: " + std::string(std::strerror(err)));
  nlohmann::json doc = nlohmann::json::object();
  doc["items"] = items;
  if (int err = velq::platform::write_file_atomically(dir + "/" + name, velq::dump_json(doc), 0600); err != 0)
    throw GroupStoreError("cannot write the group store file: " + std::string(std::strerror(err)));
}

}  // namespace

void set_group_store_root(const std::string& dataRoot) {
  std::lock_guard lock(root_mutex());
  store_root() = dataRoot;
}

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

nlohmann::json group_items(const std::string& sourceName) {
  if (group_store_dir().empty()) return nlohmann::json::array();
  nlohmann::json items;
  read_store(group_store_path(sourceName), items);
  return items;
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

nlohmann::json group_item_by_key(const std::string& sourceName, const std::string& key) {
  nlohmann::json items = group_items(sourceName);
  for (auto& item : items) {
    const std::string* k = live_item_key(item);
    if (k != nullptr && *k == key) return std::move(item);
  }
  return nullptr;
}

std::vector<std::string> live_group_keys(const std::string& sourceName) {
  std::vector<std::string> keys;
  for (const auto& item : group_items(sourceName)) {
    if (const std::string* k = live_item_key(item)) keys.push_back(*k);
  }
  return keys;
}

void save_group_items(const std::string& sourceName, const nlohmann::json& items) {
  GroupLocks::Held held(group_locks(), sourceName);
  write_store_locked(sourceName, items);
}

void update_group_items(const std::string& sourceName,
                        const std::function<nlohmann::json(nlohmann::json stored)>& merge) {
  GroupLocks::Held held(group_locks(), sourceName);
  if (group_store_dir().empty()) throw GroupStoreError("the group store folder is not configured");
  nlohmann::json stored;
  switch (read_store(group_store_path(sourceName), stored)) {
    case StoreRead::kMissing:
    case StoreRead::kOk:
      break;
    case StoreRead::kUnreadable:
      throw GroupStoreError("the group store file cannot be read; nothing was changed");
    case StoreRead::kMalformed:
      throw GroupStoreError(
          "the group store file is not a valid store file; nothing was changed (delete the group's index to start "
          "it again)");
  }
  write_store_locked(sourceName, merge(std::move(stored)));
}

bool remove_group_store(const std::string& sourceName) {
  GroupLocks::Held held(group_locks(), sourceName);
  if (group_store_dir().empty()) return true;
  return velq::platform::remove_file(group_store_path(sourceName)) == 0;
}

}  // namespace quillmere_rpc
