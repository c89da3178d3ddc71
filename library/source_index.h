#pragma once
// Which index a query service reads. A source name "obsidian" selects the
// vault index, "mydocs-private" the private library index, any other name the
// shared library index; the boolean variants choose between the two library
// indexes.
//
// The vault index belongs to the vault's ingestion, which hands it over with
// set_vault_index_provider. Until a provider is set the vault has no index
// and every service answers for it as for an empty index.

#include <functional>
#include <memory>
#include <string>

class InvertedIndex;

namespace velq {

// Shared ownership for the call: a vault index replaced by a rebuild stays
// alive until the caller lets go. The library indexes live for the process.
using IndexHandle = std::shared_ptr<const InvertedIndex>;

// The private library index for true, the shared one for false; never null.
IndexHandle library_index(bool isPrivate);
// Null only for "obsidian" while no vault index exists.
IndexHandle index_for_source(const std::string& source);

// The vault index's current handle; may return null. Replaces the previous
// provider; an empty function removes it. Safe while requests run.
void set_vault_index_provider(std::function<std::shared_ptr<InvertedIndex>()> provider);

}  // namespace velq
