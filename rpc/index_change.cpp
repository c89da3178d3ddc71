#include "rpc/index_change.h"

#include <stdexcept>

#include "rpc/meta_cache.h"
#include "textindex/inverted_index.h"

namespace quillmere_rpc {

void publish_library_change(InvertedIndex& index) {
  index.sealPendingPages();
  invalidate_meta_cache();
}

void publish_library_change_durably(InvertedIndex& index) {
  index.sealPendingPages();
  // An index whose folder was refused at load (damaged, kept for repair) has
  // no folder of its own: nothing it holds can be made durable.
  const bool written = index.write_index_to_own_directory();
  invalidate_meta_cache();
  if (!written)
    throw std::runtime_error(
        "the library index could not be written to disk; the items are searchable but would not survive a "
        "restart (see the service log)");
}

void publish_vault_change(InvertedIndex& index, bool alsoLibrary) {
  index.sealPendingPages();
  invalidate_source_meta_cache();
  if (alsoLibrary) invalidate_meta_cache();
}

}  // namespace quillmere_rpc
