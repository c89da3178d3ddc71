#include "ingest/obsidian_files.h"

#include <cstdio>
#include <string_view>

#include "common/text_util.h"
#include "platform/folder_walk.h"

namespace {

namespace plat = velq::platform;

bool note_or_pdf(const std::string& name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  const std::string ext = velq::ascii_lower(std::string_view(name).substr(dot));
  return ext == ".md" || ext == ".markdown" || ext == ".pdf";
}

bool skipped_folder(const std::string& name) {
  return name == "node_modules" || name == "__pycache__" || name == "venv";
}

void walk(int dir, const std::string& path, int depth, std::vector<std::string>& out) {
  plat::FolderListing listing = plat::list_folder_entries(dir);
  if (!listing.ok()) return;
  for (const auto& entry : listing.entries) {
    if (entry.name.empty() || entry.name[0] == '.') continue;
    const std::string child = path + "/" + entry.name;
    if (entry.kind == plat::EntryKind::kFolder) {
      if (skipped_folder(entry.name)) continue;
      if (depth >= velq::kMaxVaultDepth) {
        std::fprintf(stderr, "[obsidian] %s is nested too deep; not walked\n", child.c_str());
        continue;
      }
      plat::FdResult sub = plat::open_folder_below(dir, {entry.name}, false, 0);
      if (sub.ok()) walk(sub.fd.get(), child, depth + 1, out);
    } else if (entry.kind == plat::EntryKind::kFile && note_or_pdf(entry.name)) {
      out.push_back(child);
    }
  }
}

}  // namespace

void obsidian_collect_files(const std::string& folder, std::vector<std::string>& out) {
  plat::FdResult root = plat::open_folder(folder);
  if (!root.ok()) return;
  walk(root.fd.get(), folder, 0, out);
}
