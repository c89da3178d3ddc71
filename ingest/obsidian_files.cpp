/*
 * Collects the vault's notes and PDFs by walking open folder descriptors, one per nesting level,
 * so each step opens a child of a folder already held rather than a path. The vault root is
 * resolved once and kept in Walk. Each file link found is checked against that resolved root
 * before its path is kept.
 */
#include "ingest/obsidian_files.h"

#include <cstdio>
#include <optional>
#include <string_view>

#include "common/text_util.h"
#include "platform/folder_walk.h"
#include "platform/resolved_path.h"

namespace {

namespace plat = velq::platform;

bool note_or_pdf(const std::string& name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  // The extension runs from the last dot: "Paper.PDF" gives ".pdf"; a name with no dot is never
  // taken.
  const std::string ext = velq::ascii_lower(std::string_view(name).substr(dot));
  return ext == ".md" || ext == ".markdown" || ext == ".pdf";
}

bool skipped_folder(const std::string& name) {
  return name == "node_modules" || name == "__pycache__" || name == "venv";
}

// The walk's state that does not change from one folder to the next.
struct Walk {
  std::string resolvedRoot;
  std::vector<std::string>& out;
};

void walk(Walk& w, int dir, const std::string& path, int depth) {
  plat::FolderListing listing = plat::list_folder_entries(dir);
  if (!listing.ok()) return;
  for (const auto& entry : listing.entries) {
    // Hidden entries go, files and folders alike.
    if (entry.name.empty() || entry.name[0] == '.') continue;
    const std::string child = path + "/" + entry.name;
    if (entry.kind == plat::EntryKind::kFolder) {
      if (skipped_folder(entry.name)) continue;
      // The root is walked at depth 0, so a folder at depth 128 gives its files but opens none of
      // its subfolders.
      if (depth >= velq::kMaxVaultDepth) {
        std::fprintf(stderr, "[obsidian] %s is nested too deep; not walked\n", child.c_str());
        continue;
      }
      plat::FdResult sub = plat::open_folder_below(dir, {entry.name}, false, 0);
      if (sub.ok()) walk(w, sub.fd.get(), child, depth + 1);
    } else if (entry.kind == plat::EntryKind::kFile && note_or_pdf(entry.name)) {
      // A synced vault can carry a link to any file of the user's: its text
      // would be served, grepped and sent to model providers as a note's.
      if (entry.link && plat::link_leaves_folder(child, w.resolvedRoot)) {
        std::fprintf(stderr, "[obsidian] %s links to a file outside the vault; not indexed\n", child.c_str());
        continue;
      }
      w.out.push_back(child);
    }
  }
}

}  // namespace

void obsidian_collect_files(const std::string& folder, std::vector<std::string>& out) {
  plat::FdResult root = plat::open_folder(folder);
  if (!root.ok()) return;
  std::optional<std::string> resolvedRoot = plat::resolved_path_of(root.fd.get());
  // Without the root's resolved path no file link could be checked, so nothing is collected.
  if (!resolvedRoot) return;
  Walk w{std::move(*resolvedRoot), out};
  walk(w, root.fd.get(), folder, 0);
}
