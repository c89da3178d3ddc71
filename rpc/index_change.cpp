#include "rpc/index_change.h"

#include "rpc/meta_cache.h"
#include "textindex/inverted_index.h"

namespace quillmere_rpc {

void publish_library_change(InvertedIndex& index) {
  index.sealPendingPages();
  invalidate_meta_cache();
}

void publish_vault_change(InvertedIndex& index, bool alsoLibrary) {
  index.sealPendingPages();
  invalidate_source_meta_cache();
  if (alsoLibrary) invalidate_meta_cache();
}

}  // namespace quillmere_rpc
