#include "library/obsidian_vault.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/text_util.h"
#include "ingest/file_indexing.h"
#include "ingest/obsidian_files.h"
#include "ingest/obsidian_note.h"
#include "platform/durable_io.h"
#include "platform/file_system.h"
#include "platform/file_time.h"
#include "platform/regular_file.h"
#include "platform/resolved_path.h"
#include "textindex/index_format.h"
#include "textindex/inverted_index.h"

std::mutex g_obsidian_mutex;
std::mutex g_obsidian_build_mutex;
std::shared_ptr<InvertedIndex> g_obsidian_index;
bool g_obsidian_loaded = false;

namespace {

constexpr const char* kNoteDateFormat = "%Y-%m-%d %H:%M:%S";

std::string without_trailing_slashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

struct VaultIndexFolder {
  std::string dataRoot;
  std::string indexDir;
};

std::mutex& folder_mutex() {
  static std::mutex mutex;
  return mutex;
}

VaultIndexFolder& configured_folder() {
  static VaultIndexFolder folder;  // guarded by folder_mutex()
  return folder;
}

// indexDir's path below the data root when it is the configured vault index
// folder, else empty.
std::string deletable_relative_path(const std::string& indexDir) {
  VaultIndexFolder folder;
  {
    std::lock_guard lock(folder_mutex());
    folder = configured_folder();
  }
  if (folder.dataRoot.empty() || indexDir != folder.indexDir) return {};
  const std::string prefix = folder.dataRoot + "/";
  if (!indexDir.starts_with(prefix)) return {};
  // Plain components only ("//" collapses): remove_tree_below takes no other.
  std::string relative;
  size_t pos = prefix.size();
  while (pos <= indexDir.size()) {
    size_t slash = indexDir.find('/', pos);
    if (slash == std::string::npos) slash = indexDir.size();
    const std::string part = indexDir.substr(pos, slash - pos);
    if (part == "." || part == "..") return {};
    if (!part.empty()) relative += (relative.empty() ? "" : "/") + part;
    pos = slash + 1;
  }
  return relative;
}

// Installs index as the vault index and stops the threads of the one it
// replaces. REQUIRES: g_obsidian_build_mutex held, g_obsidian_mutex not held.
void install_vault_index(std::shared_ptr<InvertedIndex> index) {
  std::shared_ptr<InvertedIndex> replaced;
  {
    std::lock_guard lock(g_obsidian_mutex);
    replaced = std::exchange(g_obsidian_index, std::move(index));
    g_obsidian_loaded = true;
  }
  velq::vault_index_loaded().set();
  if (replaced) replaced->stop_background_threads();
}

bool metadata_file_absent(const std::string& indexDir) {
  std::error_code ec;
  return !std::filesystem::exists(
      std::filesystem::symlink_status(velq::index_format::indexMetadataPath(indexDir), ec));
}

constexpr std::string_view kVaultFilePrefix = "obsidian:";

// The vault folder as the build reads it: its path as given (without
// trailing slashes) and where it resolves to, which every note read must lie
// in.
struct VaultFolder {
  std::string root;
  std::string resolvedRoot;  // empty: no vault to read
};

VaultFolder vault_folder(const std::string& vaultDir) {
  VaultFolder folder;
  if (vaultDir.empty()) return folder;
  folder.root = without_trailing_slashes(vaultDir);
  if (auto resolved = velq::platform::resolved_path(folder.root)) folder.resolvedRoot = std::move(*resolved);
  return folder;
}

// The rebuild's first step. False when indexDir is not the configured vault
// index folder: nothing is changed then. installNow: the new index is
// installed before its folder is emptied (otherwise the caller installs it).
// REQUIRES: g_obsidian_build_mutex held.
bool start_rebuild_locked(const std::string& indexDir, std::shared_ptr<InvertedIndex>& index, bool installNow) {
  const std::string relative = deletable_relative_path(indexDir);
  if (relative.empty()) {
    std::fprintf(stderr, "[obsidian] %s is not the vault index folder under the data root; no rebuild\n",
                 indexDir.c_str());
    return false;
  }
  index = std::make_shared<InvertedIndex>();
  // The replaced index's threads stop inside install_vault_index, before its
  // folder goes, so it cannot write into the new one.
  if (installNow) install_vault_index(index);
  VaultIndexFolder folder;
  {
    std::lock_guard lock(folder_mutex());
    folder = configured_folder();
  }
  if (!velq::platform::remove_tree_below(folder.dataRoot, relative))
    std::fprintf(stderr, "[obsidian] cannot delete everything in %s\n", indexDir.c_str());
  if (!index->write_index(indexDir))
    std::fprintf(stderr, "[obsidian] cannot write the empty vault index to %s\n", indexDir.c_str());
  return true;
}

bool is_pdf(const std::string& relative) {
  const size_t dot = relative.rfind('.');
  return dot != std::string::npos && velq::ascii_lower(std::string_view(relative).substr(dot)) == ".pdf";
}

// Reads, parses and adds one note. True when it was added.
bool index_note(InvertedIndex& index, const std::string& path, const std::string& relative,
                const std::string& resolvedRoot) {
  const std::string fileKey = std::string(kVaultFilePrefix) + relative;
  if (velq::file_indexed(index, fileKey)) return false;
  velq::platform::RegularFile file = velq::platform::open_regular_file(path);
  if (!file.ok()) return false;
  // What was opened, not what the walk saw: a link changed since then is
  // caught here.
  const std::optional<std::string> opened = velq::platform::resolved_path_of(file.fd.get());
  if (!opened || !velq::platform::path_within(resolvedRoot, *opened)) {
    std::fprintf(stderr, "[obsidian] %s leads to a file outside the vault; not indexed\n", path.c_str());
    return false;
  }
  std::vector<uint8_t> bytes;
  const int error = velq::platform::read_to_end(file.fd.get(), velq::kMaxVaultNoteBytes, bytes);
  if (error == EFBIG) {
    std::fprintf(stderr, "[obsidian] %s is larger than 16 MiB; skipped\n", path.c_str());
    return false;
  }
  if (error != 0 || bytes.empty()) return false;

  ObsidianNoteText note =
      velq::obsidian_parse_note(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), relative);
  if (note.date.empty()) {
    if (auto seconds = velq::platform::modification_time(file.fd.get()))
      note.date = velq::platform::local_time_text(*seconds, kNoteDateFormat);
  }
  bytes = {};

  DocumentMeta meta;
  meta.key = relative;
  meta.fileName = velq::obsidian_note_stem(relative);
  meta.totalPages = 1;
  meta.title = std::move(note.title);
  meta.abstract = std::move(note.description);
  meta.publishTime = std::move(note.date);
  for (const auto& tag : note.tags) meta.tags.push_back(obsidian_munge_text(tag));
  if (const size_t slash = relative.rfind('/'); slash != std::string::npos)
    meta.collections.push_back(obsidian_munge_text(std::string_view(relative).substr(0, slash)));
  std::vector<velq::FilePage> pages;
  pages.push_back({1, std::move(note.body)});
  if (!velq::index_file(index, fileKey, std::move(meta), std::move(pages))) return false;
  return true;
}

// Adds the vault's notes that index does not hold yet. Returns how many.
int64_t add_vault_notes(InvertedIndex& index, const VaultFolder& vault) {
  if (vault.resolvedRoot.empty()) return 0;
  std::vector<std::string> files;
  obsidian_collect_files(vault.root, files);
  std::sort(files.begin(), files.end());
  const std::string prefix = vault.root == "/" ? vault.root : vault.root + "/";
  int64_t added = 0;
  for (const std::string& path : files) {
    if (!path.starts_with(prefix) || path.size() == prefix.size()) continue;
    const std::string relative = path.substr(prefix.size());
    // Vault PDFs are collected but not indexed: the vault index holds notes.
    if (is_pdf(relative)) continue;
    if (index_note(index, path, relative, vault.resolvedRoot)) ++added;
  }
  return added;
}

// The stored notes whose path in the vault is now a link to a file outside
// it: an index written before such links were refused holds their text.
size_t stored_notes_leaving(const InvertedIndex& index, const VaultFolder& vault) {
  if (vault.resolvedRoot.empty()) return 0;
  const InvertedIndex::IndexView view = index.getView();
  std::vector<int32_t> ids;
  for (const auto& segment : view.segments) segment->collectAllDocIds(ids);
  std::unordered_set<std::string> relatives;
  for (int32_t id : ids) {
    auto meta = index.getDocumentMeta(id);
    if (meta && meta->fileHash.starts_with(kVaultFilePrefix))
      relatives.insert(meta->fileHash.substr(kVaultFilePrefix.size()));
  }
  size_t leaving = 0;
  for (const std::string& relative : relatives) {
    if (velq::platform::link_leaves_folder(vault.root + "/" + relative, vault.resolvedRoot)) ++leaving;
  }
  return leaving;
}

// Rebuilds the vault index from the vault and writes it to indexDir. Returns
// the notes added, or -1 when indexDir may not be rebuilt. installFirst: the
// new index is installed at once and filled while requests read it (a
// requested rebuild); otherwise it is installed whole once written (the
// start-up load, whose waiters must see the full vault). REQUIRES:
// g_obsidian_build_mutex held.
int64_t rebuild_locked(const std::string& indexDir, const VaultFolder& vault, bool installFirst) {
  std::shared_ptr<InvertedIndex> index;
  if (!start_rebuild_locked(indexDir, index, installFirst)) return -1;
  const int64_t added = add_vault_notes(*index, vault);
  index->sealPendingPages();
  if (!index->write_index(indexDir))
    std::fprintf(stderr, "[obsidian] the vault index was not written to %s\n", indexDir.c_str());
  if (!installFirst) install_vault_index(std::move(index));
  return added;
}

// The start-up load. A stored index that holds notes read through links
// that now leave the vault is not installed: the vault is indexed anew
// (returning the notes that added), since the index cannot drop pages.
// REQUIRES: g_obsidian_build_mutex held.
int64_t load_vault_index_locked(const std::string& indexDir, const VaultFolder& vault) {
  {
    std::lock_guard lock(g_obsidian_mutex);
    if (g_obsidian_loaded) return 0;
  }
  auto index = std::make_shared<InvertedIndex>();
  if (!index->load_index(indexDir)) {
    // Only a folder without an index gets a new empty one: a damaged index
    // stays on disk as it is.
    if (metadata_file_absent(indexDir)) {
      if (!index->write_index_to_own_directory())
        std::fprintf(stderr, "[obsidian] cannot write an empty vault index to %s\n", indexDir.c_str());
    } else {
      std::fprintf(stderr, "[obsidian] the vault index in %s was not loaded; it starts empty\n", indexDir.c_str());
    }
  }
  // Notes written to the open folder load into the writable segment, unseen
  // by searches and counts: they are installed visible. They stay on disk
  // where they are until the next flush writes them as a segment.
  index->sealPendingPages();
  if (const size_t leaving = stored_notes_leaving(*index, vault); leaving > 0) {
    std::fprintf(stderr,
                 "[obsidian] %zu stored notes are links to files outside the vault; the vault is indexed anew\n",
                 leaving);
    index.reset();  // its threads stop before a rebuild deletes its folder
    const int64_t added = rebuild_locked(indexDir, vault, /*installFirst=*/false);
    if (added >= 0) return added;
    // Not the vault index folder: an empty index rather than the notes of
    // files outside the vault.
    install_vault_index(std::make_shared<InvertedIndex>());
    return 0;
  }
  install_vault_index(std::move(index));
  return 0;
}

}  // namespace

namespace velq {

void set_vault_index_folder(const std::string& dataRoot, const std::string& indexDir) {
  std::lock_guard lock(folder_mutex());
  configured_folder() = {without_trailing_slashes(dataRoot), indexDir};
}

ReadyLatch& vault_index_loaded() {
  static ReadyLatch latch;
  return latch;
}

}  // namespace velq

int64_t quillmere_index_obsidian_vault(const std::string& vaultDir, const std::string& indexDir, bool rebuild) {
  if (vaultDir.empty() || velq::platform::mode_of(vaultDir) < 0) return -1;
  const VaultFolder vault = vault_folder(vaultDir);
  if (vault.resolvedRoot.empty()) return -1;
  std::lock_guard build(g_obsidian_build_mutex);
  if (rebuild) return rebuild_locked(indexDir, vault, /*installFirst=*/true);

  int64_t added = load_vault_index_locked(indexDir, vault);
  std::shared_ptr<InvertedIndex> index = quillmere_obsidian_index_ptr();
  added += add_vault_notes(*index, vault);
  // Sealed first, so that the write lists the pages as a segment: after a
  // kill they load searchable, not back into the writable segment.
  index->sealPendingPages();
  // An incremental pass writes only into the folder its index was loaded
  // from: a damaged folder stays as it is until a rebuild replaces it.
  if (!index->write_index_to_own_directory())
    std::fprintf(stderr, "[obsidian] the vault index was not written to %s\n", indexDir.c_str());
  return added;
}

void quillmere_load_obsidian_index(const std::string& indexDir, const std::string& vaultDir) {
  struct SetWhenDone {
    ~SetWhenDone() { velq::vault_index_loaded().set(); }
  } loaded;
  const VaultFolder vault = vault_folder(vaultDir);
  std::lock_guard build(g_obsidian_build_mutex);
  load_vault_index_locked(indexDir, vault);
}

std::shared_ptr<InvertedIndex> quillmere_obsidian_index_ptr() {
  std::lock_guard lock(g_obsidian_mutex);
  if (!g_obsidian_index) g_obsidian_index = std::make_shared<InvertedIndex>();
  return g_obsidian_index;
}

size_t quillmere_obsidian_note_count() {
  std::shared_ptr<InvertedIndex> index = quillmere_obsidian_index_ptr();
  const InvertedIndex::IndexView view = index->getView();
  std::vector<int32_t> ids;
  for (const auto& segment : view.segments) segment->collectAllDocIds(ids);
  std::unordered_set<std::string> keys;
  for (int32_t id : ids) {
    auto meta = index->getDocumentMeta(id);
    if (meta && !meta->fileHash.empty()) keys.insert(meta->fileHash);
  }
  return keys.size();
}

int quillmere_obsidian_page_count() { return quillmere_obsidian_index_ptr()->getUniqueFileCount(); }
