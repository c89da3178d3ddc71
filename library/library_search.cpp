/*
 * Runs the ranked library search. BM25 is asked for 2*topK pages, vector ids are filtered to pages
 * the index knows, and both lists are fused with reciprocalRankFusion. The first topK fused pages
 * are grouped by their page's id in order of first appearance, and document_object turns each
 * group into one result object. join_with_spaces joins the meta lists.
 */
#include "library/library_search.h"

#include <algorithm>
#include <iostream>
#include <limits>
#include <memory>
#include <unordered_map>

#include "library/rank_fusion.h"
#include "library/source_index.h"
#include "textindex/inverted_index.h"

namespace velq {

std::string join_with_spaces(const std::vector<std::string>& items) {
  std::string joined;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) joined.push_back(' ');
    joined += items[i];
  }
  return joined;
}

}  // namespace velq

namespace {

// The BM25 list is twice as long as the pages wanted, so that fusion with
// vector hits has candidates to move up; computed in 64 bits and capped.
int32_t bm25_depth(int32_t topK) {
  // Doubled in 64 bits so the product cannot overflow; for example, topK 2^30 gives 2^31, which is
  // capped to 2147483647.
  const int64_t depth = 2 * static_cast<int64_t>(topK);
  return static_cast<int32_t>(std::min<int64_t>(depth, std::numeric_limits<int32_t>::max()));
}

struct DocumentGroup {
  int32_t documentId = 0;
  std::vector<int32_t> pages;  // in fused order
};

// Meta comes only from the group's first page that is found. If that page has no meta, it is left
// out, Key stays absent, and the text fields remain empty strings while later pages are still
// listed.
nlohmann::json document_object(const InvertedIndex& index, const DocumentGroup& group) {
  nlohmann::json object;
  nlohmann::json pages = nlohmann::json::array();
  std::string title, references, annotation, creators, tags, notes;
  bool first = true;
  int32_t documentId = 0;
  for (int32_t pageId : group.pages) {
    auto page = index.getDocument(pageId);
    if (!page) continue;
    if (first) {
      first = false;
      auto meta = index.getDocumentMeta(pageId);
      // A first page without meta leaves the document without a key; the
      // page itself is not listed, as no record describes it.
      if (!meta) continue;
      object["Key"] = meta->key;
      title = meta->title;
      references = meta->references;
      annotation = meta->annotation;
      creators = velq::join_with_spaces(meta->creators);
      tags = velq::join_with_spaces(meta->tags);
      notes = velq::join_with_spaces(meta->notes);
    }
    // All pages in a group share one page->id, so the last page found gives the same value.
    documentId = page->id;
    pages.push_back({{"PageContent", getDocText(page.get())}, {"PageNo", page->pageNumber}});
  }
  object["Annotations"] = std::move(annotation);
  object["Creators"] = std::move(creators);
  object["DocumentId"] = documentId;
  object["Notes"] = std::move(notes);
  object["Pages"] = std::move(pages);
  object["References"] = std::move(references);
  object["Tags"] = std::move(tags);
  object["Title"] = std::move(title);
  return object;
}

}  // namespace

nlohmann::json search_all_fields_on(const InvertedIndex& index, const std::string& query, int32_t topK,
                                    const std::vector<int32_t>& vectorIds, double minShouldMatch,
                                    const Searcher::Filters& filters) {
  nlohmann::json result = nlohmann::json::array();
  // Checked before any search runs, so no BM25 or fusion work is done.
  if (topK <= 0) return result;

  Searcher searcher(index);
  std::vector<int32_t> bm25 = searcher.search(query, bm25_depth(topK), minShouldMatch, filters);

  std::vector<int32_t> knownVectorIds;
  knownVectorIds.reserve(vectorIds.size());
  for (int32_t id : vectorIds) {
    // Unknown vector ids are dropped so that fusion does not rank pages that cannot be listed.
    if (index.getDocument(id)) knownVectorIds.push_back(id);
  }

  std::vector<RankedResult> fused = reciprocalRankFusion({knownVectorIds, bm25}, kLibraryFusionK);
  // For example, 15 fused pages and topK 10 take 10. A page that later fails its lookup still uses
  // up one of these slots.
  const size_t taken = std::min(fused.size(), static_cast<size_t>(topK));

  std::vector<DocumentGroup> groups;
  std::unordered_map<int32_t, size_t> groupOf;  // Document id -> position in groups
  for (size_t i = 0; i < taken; ++i) {
    const int32_t pageId = fused[i].docId;
    auto page = index.getDocument(pageId);
    if (!page) {
      std::cout << "doc_ptr is null!" << std::endl;
      continue;
    }
    // try_emplace keeps the first position of each document. Fused pages 7, 9 and 8 of documents
    // A, B and A give groups A [7, 8] and B [9].
    auto [it, inserted] = groupOf.try_emplace(page->id, groups.size());
    if (inserted) groups.push_back({page->id, {}});
    groups[it->second].pages.push_back(pageId);
  }

  for (const DocumentGroup& group : groups) result.push_back(document_object(index, group));
  return result;
}

nlohmann::json search_all_fields(const std::string& query, bool isPrivate, int32_t topK,
                                 const std::vector<int32_t>& vectorIds, double minShouldMatch,
                                 const Searcher::Filters& filters) {
  return search_all_fields_on(*velq::library_index(isPrivate), query, topK, vectorIds, minShouldMatch, filters);
}
