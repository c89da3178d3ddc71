#pragma once
// The folder scan that fills a batch: every PDF, DOCX and PPTX file below a
// root, and the reference manager's storage items (a full-text cache file,
// or the PDF of an item folder that has none).
//
// Entries are visited in byte order of their names, depth first. Links to
// folders are never followed (a link at the root itself is: the root is the
// caller's choice). Folders that hold a project indicator (".git",
// "node_modules", ...) are skipped with everything below them.

#include <filesystem>
#include <set>
#include <string>

#include "ingest/docs_queue.h"

// Names (compared lower-cased) whose presence marks a source tree.
extern const std::set<std::string> PROJECT_INDICATORS;
// Extensions (compared lower-cased) of the documents a scan lists.
extern const std::set<std::string> TARGET_EXTS;

// True when a direct child of dir, file or folder, has a name that
// lower-cased is in PROJECT_INDICATORS; false when dir is missing, is no
// folder or cannot be listed.
bool containsProjectIndicator(const std::filesystem::path& dir);

// Appends the rows of every admitted file under root to batch.files and sets
// batch.status to "Waiting" when it adds one; root joins batch.roots. A missing root, a root that is
// no folder and a root with a project indicator add nothing. A folder that
// cannot be opened or listed adds nothing and the walk goes on with its
// siblings. Never throws (but for memory exhaustion).
void scanDirectory(const std::filesystem::path& root, MyDocsData& batch);

namespace velq {

// The name of a reference manager's item folder: eight ASCII letters or
// digits. Only such a name is ever joined into a storage path.
bool is_storage_key(std::string_view name);

}  // namespace velq
