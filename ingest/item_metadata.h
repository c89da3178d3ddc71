#pragma once
// Item metadata that the plug-in pushes for the reference manager's items,
// keyed by item key (the name of the folder that holds an item's files). The
// PDF indexers copy an entry's descriptive fields into the meta of a file of
// that item.

#include <mutex>
#include <string>
#include <unordered_map>

#include "textindex/document.h"

// Guards extraDocsMeta. Lock order: after g_pdfium_mutex and
// g_indexed_docs_mutex; never held while an index's writer lock is requested.
extern std::mutex g_extra_meta_mutex;
// Item key -> pushed metadata. REQUIRES: g_extra_meta_mutex for every access.
extern std::unordered_map<std::string, DocumentMeta> extraDocsMeta;

namespace velq {

// Copies the pushed abstract, annotation, creators, tags, notes and
// collections of meta.key into meta, when the plug-in pushed that item.
// Takes g_extra_meta_mutex.
void merge_pushed_item_metadata(DocumentMeta& meta);

}  // namespace velq
