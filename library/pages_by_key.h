#pragma once
// Whole documents rather than ranked hits: every page id of an index, and
// every page of one item key in page order. Read-only; pages and metas are
// held through the index's lookups, which keep their segment alive, so a
// merge published meanwhile frees nothing that is being read. Pages that are
// not sealed yet are not seen.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

class InvertedIndex;

// Replaces out with every page id of the index's current view, ascending,
// without repeats.
void quillmere_all_docids(const InvertedIndex& index, std::vector<int32_t>& out);

// The pages whose meta carries exactly this key (byte comparison), as
// [{"pageNo": n, "text": page text}], ascending by page number; pages with
// equal numbers keep ascending page-id order. Only the matching pages' texts
// are decoded. A key no page carries gives [].
nlohmann::json quillmere_pages_by_key_on(const InvertedIndex& index, const std::string& key);
// On the private library index for true, the shared one for false.
nlohmann::json quillmere_pages_by_key(const std::string& key, bool isPrivate);
// On the index the source name selects (library/source_index.h); [] for the
// vault while it has no index.
nlohmann::json quillmere_pages_by_key_source(const std::string& source, const std::string& key);
