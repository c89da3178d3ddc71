#include "ingest/item_metadata.h"

std::mutex g_extra_meta_mutex;
std::unordered_map<std::string, DocumentMeta> extraDocsMeta;

namespace velq {

void merge_pushed_item_metadata(DocumentMeta& meta) {
  std::lock_guard lock(g_extra_meta_mutex);
  auto it = extraDocsMeta.find(meta.key);
  if (it == extraDocsMeta.end()) return;
  const DocumentMeta& pushed = it->second;
  meta.abstract = pushed.abstract;
  meta.annotation = pushed.annotation;
  meta.creators = pushed.creators;
  meta.tags = pushed.tags;
  meta.notes = pushed.notes;
  meta.collections = pushed.collections;
}

}  // namespace velq
