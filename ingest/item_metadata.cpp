/*
 * Checks and stores item metadata pushed with "/init" in a process-wide map guarded by one mutex,
 * and serves it back to the indexers. store_pushed_item_metadata parses every element first, then
 * settles each short abstract from an already known first page or defers it, and only then stores
 * all entries under the lock. fill_short_abstracts reads the deferred PDFs outside the lock and
 * replaces an abstract only while the entry still holds the pushed one. merge_pushed_item_metadata
 * and pushed_item_title copy fields out under the same lock.
 */
#include "ingest/item_metadata.h"

#include <stdexcept>
#include <vector>

#include "common/json_params.h"
#include "common/text_util.h"
#include "ingest/attachment_text.h"

std::mutex g_extra_meta_mutex;
std::unordered_map<std::string, DocumentMeta> extraDocsMeta;

namespace {

using nlohmann::json;
using velq::ParamError;

// A member that must be there and be a string, empty or not.
std::string present_string(const json& element, const char* key) {
  // Tells a missing member from one of the wrong type; an empty string is accepted.
  auto it = element.find(key);
  if (it == element.end()) throw ParamError(ParamError::Kind::kMissing, key, "a string");
  if (!it->is_string()) throw ParamError(ParamError::Kind::kWrongType, key, "a string");
  return it->get<std::string>();
}

// A member that must be there: an array of strings, or null for none.
std::vector<std::string> present_string_list(const json& element, const char* key) {
  // The presence test comes first, so an absent member is reported as missing rather than going to
  // string_array_param.
  if (!element.contains(key)) throw ParamError(ParamError::Kind::kMissing, key, "an array of strings");
  return velq::string_array_param(element, key);
}

DocumentMeta read_pushed_item(const json& element) {
  // This std::invalid_argument gets the element's position prefixed by the caller's catch.
  if (!element.is_object()) throw std::invalid_argument("Invalid parameter: docs must be an array of objects");
  DocumentMeta meta;
  meta.key = velq::require_string(element, "key");
  meta.title = present_string(element, "title");
  meta.abstract = present_string(element, "abstractNote");
  meta.annotation = present_string(element, "annotation");
  meta.creators = present_string_list(element, "creators");
  meta.notes = present_string_list(element, "notes");
  meta.tags = present_string_list(element, "tags");
  meta.collections = present_string_list(element, "collections");
  return meta;
}

}  // namespace

void getExtraDocsMeta(const json& docs, const std::string& zoteroDataDir) {
  velq::fill_short_abstracts(velq::store_pushed_item_metadata(docs, zoteroDataDir));
}

namespace velq {

namespace {

// The cut falls on a character boundary at no more than kFirstPageAbstractBytes, so a 2000-byte
// page gives at most 1024 bytes and never half a character.
std::string first_page_abstract(std::string page) {
  page.resize(utf8_cut_length(page, kFirstPageAbstractBytes));
  return page;
}

}  // namespace

std::vector<ShortAbstract> store_pushed_item_metadata(const json& docs, const std::string& zoteroDataDir,
                                                      const KnownFirstPage& knownPage) {
  // A null docs stores nothing and leaves every existing entry as it is.
  if (docs.is_null()) return {};
  if (!docs.is_array()) throw ParamError(ParamError::Kind::kWrongType, "docs", "an array");
  std::vector<DocumentMeta> items;
  items.reserve(docs.size());
  // Every element is parsed before the lock is taken, so a bad element stops the call with nothing
  // stored.
  for (size_t i = 0; i < docs.size(); ++i) {
    try {
      items.push_back(read_pushed_item(docs[i]));
    } catch (const std::invalid_argument& e) {
      // A std::invalid_argument from element 2 comes out as "docs[2]: ...".
      throw std::invalid_argument("docs[" + std::to_string(i) + "]: " + e.what());
    }
  }
  std::vector<ShortAbstract> shortOnes;
  for (DocumentMeta& meta : items) {
    // An abstract of 99 bytes, or an empty one, is a candidate; one of 100 bytes is kept as
    // pushed.
    if (meta.abstract.size() > kShortAbstractBytes) continue;
    std::string pdf = item_first_pdf(zoteroDataDir, meta.key);
    if (pdf.empty()) continue;
    // knownPage may be an empty function; an empty page counts as unknown, so the item is deferred
    // instead.
    if (std::optional<std::string> page = knownPage ? knownPage(pdf) : std::nullopt; page && !page->empty()) {
      // Replaced before the store, so the short abstract is never stored for this item.
      meta.abstract = first_page_abstract(std::move(*page));
      continue;
    }
    shortOnes.push_back({meta.key, meta.abstract, std::move(pdf)});
  }
  // Entries are stored in array order, so a key repeated within one call keeps its last element.
  std::lock_guard lock(g_extra_meta_mutex);
  for (DocumentMeta& meta : items) {
    // The key is copied first because, in C++17, the moved-from right-hand side is evaluated
    // before the subscript, which would otherwise read a moved key.
    std::string key = meta.key;
    extraDocsMeta[std::move(key)] = std::move(meta);
  }
  return shortOnes;
}

void fill_short_abstracts(const std::vector<ShortAbstract>& items) {
  for (const ShortAbstract& item : items) fill_short_abstract(item, attachment_pdf_text(item.pdfPath, true));
}

void fill_short_abstract(const ShortAbstract& item, std::string firstPage) {
  // A pushed short abstract is still better than nothing: it is replaced
  // only by text the stored PDF actually has.
  if (firstPage.empty()) return;
  // Cut before the lock is taken, so the lock covers only the lookup and the assignment.
  firstPage = first_page_abstract(std::move(firstPage));
  std::lock_guard lock(g_extra_meta_mutex);
  auto it = extraDocsMeta.find(item.key);
  // Comparing with the pushed abstract keeps a newer re-push with a different abstract; a missing
  // entry is left alone.
  if (it != extraDocsMeta.end() && it->second.abstract == item.pushed) it->second.abstract = std::move(firstPage);
}

void merge_pushed_item_metadata(DocumentMeta& meta) {
  std::lock_guard lock(g_extra_meta_mutex);
  auto it = extraDocsMeta.find(meta.key);
  if (it == extraDocsMeta.end()) return;
  const DocumentMeta& pushed = it->second;
  // Overwritten even with empty pushed values; title and key are not copied.
  meta.abstract = pushed.abstract;
  meta.annotation = pushed.annotation;
  meta.creators = pushed.creators;
  meta.tags = pushed.tags;
  meta.notes = pushed.notes;
  meta.collections = pushed.collections;
}

std::string pushed_item_title(const std::string& key) {
  std::lock_guard lock(g_extra_meta_mutex);
  auto it = extraDocsMeta.find(key);
  // An empty result does not tell an unpushed item from one pushed with an empty title.
  return it == extraDocsMeta.end() ? std::string() : it->second.title;
}

}  // namespace velq
