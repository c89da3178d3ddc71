#pragma once
// The item metadata record: one JSON object per item key of an index, with
// the fields of the DocumentMeta of the key's lowest page id:
//   "abstract", "annotation", "collections" [], "creators" [], "fileName",
//   "key" (never empty), "keywords" [], "notes" [], "publishTime",
//   "publisher", "references", "tags" [], "title", "totalPages" (integer).
// Several files of one item (one key, several metadata ids) give one record.
// For the vault, "tags" and "collections" come back with the no-break spaces
// that protect them inside the index turned into ordinary spaces.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "textindex/document.h"

class InvertedIndex;

namespace velq {

nlohmann::json item_metadata_record(const DocumentMeta& meta);

}  // namespace velq

// One record per distinct non-empty key, in the order of each key's lowest
// page id; pages without a meta or with an empty key are passed over.
nlohmann::json quillmere_collect_metas_on(const InvertedIndex& index);
// On the private library index for true, the shared one for false.
nlohmann::json quillmere_collect_metas(bool isPrivate);
// On the index the source name selects; for "obsidian" with the vault's
// arrays unmunged ([] while the vault has no index).
nlohmann::json quillmere_collect_metas_source(const std::string& source);
