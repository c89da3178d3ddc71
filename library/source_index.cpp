#include "library/source_index.h"

#include <mutex>

#include "textindex/global_indexes.h"
#include "textindex/inverted_index.h"

namespace velq {
namespace {

// Guards the provider; held only to copy it, never while it runs.
std::mutex& provider_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::function<std::shared_ptr<InvertedIndex>()>& vault_provider() {
  static std::function<std::shared_ptr<InvertedIndex>()> provider;
  return provider;
}

// The process-wide indexes are never freed: a handle that owns nothing.
IndexHandle unowned(const InvertedIndex& index) { return IndexHandle(std::shared_ptr<void>(), &index); }

}  // namespace

IndexHandle library_index(bool isPrivate) {
  return unowned(library_text_index(isPrivate));
}

IndexHandle index_for_source(const std::string& source) {
  if (source == "obsidian") {
    std::function<std::shared_ptr<InvertedIndex>()> provider;
    {
      std::lock_guard lock(provider_mutex());
      provider = vault_provider();
    }
    return provider ? IndexHandle(provider()) : IndexHandle();
  }
  return library_index(source == "mydocs-private");
}

void set_vault_index_provider(std::function<std::shared_ptr<InvertedIndex>()> provider) {
  std::lock_guard lock(provider_mutex());
  vault_provider() = std::move(provider);
}

}  // namespace velq
