#pragma once
// The walk of the notes vault: the Markdown notes and PDF files below a
// folder.

#include <string>
#include <vector>

namespace velq {
// Folders nested deeper than this below the vault are not walked (one open
// descriptor per level while the walk is inside it).
inline constexpr int kMaxVaultDepth = 128;
}  // namespace velq

// Appends to out the full path (folder + "/" + names) of every regular file
// below folder whose lower-cased extension is ".md", ".markdown" or ".pdf".
// Entries whose name starts with "." (".obsidian", ".git", ".trash") and the
// folders "node_modules", "__pycache__" and "venv" are skipped. Folders are
// entered one component at a time without following symbolic links, so a
// link to a folder (a loop included) is never walked; a link to a regular
// file counts as a file when it resolves to a place inside the vault (the
// vault's own folder resolved), and is left out with a log line when it
// leads outside. A folder that cannot be opened or listed adds nothing.
// Entries come in ascending byte order of their names per folder.
void obsidian_collect_files(const std::string& folder, std::vector<std::string>& out);
