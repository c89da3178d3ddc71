#include "ingest/file_indexing.h"

#include <mutex>
#include <utility>

#include "textindex/inverted_index.h"
#include "textindex/metadata_ids.h"

namespace velq {

bool file_indexed(const InvertedIndex& index, const std::string& fileKey) {
  std::lock_guard lock(g_indexed_docs_mutex);
  return index.containsFileKey_locked(fileKey);
}

bool index_file(InvertedIndex& index, const std::string& fileKey, DocumentMeta meta, std::vector<FilePage> pages) {
  if (!index.claimFileKey(fileKey)) return false;
  meta.fileHash = fileKey;
  // Drawn only once the claim succeeded, so that a file already indexed
  // uses up no id.
  meta.id = global_docid.fetch_add(1);
  std::vector<Document> docs(pages.size());
  for (size_t i = 0; i < pages.size(); ++i) {
    docs[i].id = meta.id;
    docs[i].pageNumber = pages[i].number;
    docs[i].text = std::move(pages[i].text);
  }
  index.addDocuments(docs, meta);
  return true;
}

}  // namespace velq
