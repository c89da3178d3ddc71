// Searcher: views, merged postings, filters and the search pipeline. Parsing
// lives in query_parser.cpp, scoring in page_ranker.cpp.

#include "textindex/searcher.h"

#include <algorithm>
#include <numeric>

#include "textindex/sealed_segment.h"
#include "textindex/text_processor.h"

using velq::PageSet;

namespace {

// Every term without pages gets this one shared empty list, so callers of getMergedPostings always
// receive a non-null pointer; the static is built once, on first use.
const std::shared_ptr<const PostingsList>& emptyPostings() {
  static const std::shared_ptr<const PostingsList> empty = std::make_shared<const PostingsList>();
  return empty;
}

// The posting key under which the index stores a term of a field.
std::string postingKey(const std::string& term, const std::string& field) {
  // Field and term are joined with an underscore: field "title" and term "rust" give the key
  // "title_rust". An empty field leaves the bare term as the key.
  if (field.empty()) return term;
  std::string key;
  key.reserve(field.size() + 1 + term.size());
  key += field;
  key += '_';
  key += term;
  return key;
}

}  // namespace

// Holds a reference to the index, so the index must outlive the Searcher.
Searcher::Searcher(const InvertedIndex& index)
    : index_(index),
      fieldWeights_{{"title", 4.0}, {"creators", 2.0}, {"tags", 2.0},
                    {"notes", 2.0}, {"annotation", 2.0}, {"text", 1.0}} {}

Searcher::~Searcher() = default;

// Any field not in the table, the empty field included, weighs 1.0.
double Searcher::fieldWeight(const std::string& field) const {
  const auto it = fieldWeights_.find(field);
  return it == fieldWeights_.end() ? 1.0 : it->second;
}

// ---------------------------------------------------------------------------
// Per-search state

void Searcher::beginSearch() {
  // The cached lists point into the old view's segments: drop them first.
  postingsCache_.clear();
  // Only the map is emptied; the slots in termSlots_ keep their storage, and termPostings clears
  // each one as it hands it out again.
  termIndex_.clear();
  termsUsed_ = 0;
  unsealedLists_.clear();
  decodedColumns_.clear();
  universe_.clear();
  universeBuilt_ = false;
  // Taken after the caches are emptied, since cached lists point into the old view's segments.
  // sealed_ is rebuilt next because its raw pointers must match the new view's segments index for
  // index.
  view_ = index_.getView();
  sealed_.clear();
  // The dynamic_cast yields null for a segment that is not a SealedSegmentReader; addColumnsOf
  // then reaches that segment through getPostings.
  for (const auto& segment : view_.segments)
    sealed_.push_back(dynamic_cast<const SealedSegmentReader*>(segment.get()));
}

velq::TermPostings& Searcher::termPostings(const std::string& term, const std::string& field) {
  std::string key = postingKey(term, field);
  if (const auto it = termIndex_.find(key); it != termIndex_.end()) return *it->second;
  // Slots are held through unique_ptr, so growing termSlots_ never moves a TermPostings. The
  // pointers in termIndex_ and in scoring terms stay valid until the next search.
  if (termsUsed_ == termSlots_.size()) termSlots_.push_back(std::make_unique<velq::TermPostings>());
  velq::TermPostings& postings = *termSlots_[termsUsed_++];
  postings.clear();
  // A term the index does not know still gets a cleared slot and a map entry, so asking for it
  // again skips lookupTerm.
  if (const std::optional<uint32_t> termId = index_.lookupTerm(key)) addColumnsOf(*termId, postings);
  termIndex_.emplace(std::move(key), &postings);
  return postings;
}

void Searcher::addColumnsOf(uint32_t termId, velq::TermPostings& postings) {
  // One hash lookup per segment, each a chain of cache misses. Walking the
  // segments in three sweeps (the bucket, then the node, then the lookup
  // itself) lets the misses of all segments overlap instead of queueing.
  const size_t count = view_.segments.size();
  // An entry stays null for a segment that is not sealed, has its postings on disk, or whose
  // bucket is empty; the prefetch loop skips those.
  bucketHeads_.assign(count, nullptr);
  for (size_t i = 0; i < count; ++i) {
    if (const SealedSegmentReader* sealed = sealed_[i]; sealed != nullptr && !sealed->postingsOnDisk()) {
      const velq::PostingMap& map = sealed->postings();
      const size_t bucket = map.bucket(termId);
      if (const auto head = map.begin(bucket); head != map.end(bucket)) bucketHeads_[i] = &*head;
    }
  }
  // The prefetch is only a hint: the lookups below find the same columns with or without it.
  for (const void* head : bucketHeads_)
    if (head != nullptr) __builtin_prefetch(head);
  // The view's segments hold ascending, disjoint ranges: in view order the
  // columns' ids ascend.
  for (size_t i = 0; i < count; ++i) {
    if (const SealedSegmentReader* sealed = sealed_[i]) {
      if (sealed->postingsOnDisk()) {
        // Read and decoded now; held until the next search begins.
        if (std::shared_ptr<const PostingColumn> column = sealed->findColumn(termId)) {
          postings.addColumn(*column);
          // The shared pointer is kept here because the term postings read the column in place,
          // and a column decoded from disk has no other owner that is sure to keep it.
          decodedColumns_.push_back(std::move(column));
        }
        continue;
      }
      const auto found = sealed->postings().find(termId);
      if (found != sealed->postings().end()) postings.addColumn(found->second);
      continue;
    }
    std::shared_ptr<const PostingsList> list = view_.segments[i]->getPostings(termId);
    // Only the first column reference of an unsealed segment's list is read. A null list, an empty
    // one, or a null column adds nothing.
    if (!list || list->columnRefs.empty() || list->columnRefs.front().column == nullptr) continue;
    postings.addColumn(*list->columnRefs.front().column);
    // The list is held for the rest of the search so that the column it references stays alive.
    unsealedLists_.push_back(std::move(list));
  }
}

std::shared_ptr<const PostingsList> Searcher::getMergedPostings(const std::string& term, const std::string& field) {
  std::string key = postingKey(term, field);
  // Empty results are cached too, so a term is merged at most once per search.
  if (const auto it = postingsCache_.find(key); it != postingsCache_.end()) return it->second;

  std::shared_ptr<const PostingsList> merged = emptyPostings();
  const velq::TermPostings& postings = termPostings(term, field);
  if (postings.pageCount() > 0) {
    auto list = std::make_shared<PostingsList>();
    list->pageIds.reserve(postings.pageCount());
    list->termFrequencies.reserve(postings.pageCount());
    // A column whose blocks do not decode adds nothing (appendColumn leaves
    // the list unchanged).
    for (const PostingColumn* column : postings.columns()) list->appendColumn(*column);
    // If no column decoded, the shared empty list stays in place of an empty one.
    if (!list->pageIds.empty()) merged = std::move(list);
  }
  postingsCache_.emplace(std::move(key), merged);
  return merged;
}

std::span<const int32_t> Searcher::allPages() {
  if (universeBuilt_) return universe_;
  universeBuilt_ = true;
  std::vector<int32_t> ids;
  for (size_t i = 0; i < view_.segments.size(); ++i) {
    ids.clear();
    view_.segments[i]->collectAllDocIds(ids);
    const int32_t first = view_.ranges[i].first;
    const int32_t last = view_.ranges[i].second;
    // When a segment's ids all lie in its range [first, last] and there are last - first + 1 of
    // them, the ids are exactly that range. For example, range [10, 14] with ids {12, 10, 14, 11,
    // 13} is filled by iota with 10..14, skipping the sort.
    const bool inRange = std::all_of(ids.begin(), ids.end(), [&](int32_t id) { return id >= first && id <= last; });
    // A segment's ids are distinct, so ids filling their whole range are
    // that range: no sort needed.
    if (inRange && static_cast<int64_t>(ids.size()) == int64_t{last} - first + 1) {
      const size_t at = universe_.size();
      universe_.resize(at + ids.size());
      std::iota(universe_.begin() + static_cast<std::ptrdiff_t>(at), universe_.end(), first);
    } else {
      std::sort(ids.begin(), ids.end());
      universe_.insert(universe_.end(), ids.begin(), ids.end());
    }
  }
  // Segments are appended in view order, so the result is normally sorted already. The sort and
  // unique handle ranges that overlap or come out of order.
  if (!std::is_sorted(universe_.begin(), universe_.end())) std::sort(universe_.begin(), universe_.end());
  universe_.erase(std::unique(universe_.begin(), universe_.end()), universe_.end());
  return universe_;
}

// ---------------------------------------------------------------------------
// Searching

PageSet Searcher::findCandidates(const std::string& query, double minShouldMatch, std::unique_ptr<QueryNode>& root) {
  root = parseQuery(query, minShouldMatch);
  if (!root) return {};
  PageSet candidates = velq::evaluateQuery(*root, *this);
  // The retry runs only when nothing matched and a nonzero fraction was given; at 0 the second
  // parse could not match more.
  if (candidates.empty() && minShouldMatch != 0) {
    // Only groups read the fraction: at 0 any one child satisfies them.
    root = parseQuery(query, 0.0);
    candidates = velq::evaluateQuery(*root, *this);
  }
  return candidates;
}

std::vector<int32_t> Searcher::matchAll(const std::string& query, double minShouldMatch) {
  beginSearch();
  // An empty view returns before the query is parsed.
  if (view_.totalPages == 0) return {};
  std::unique_ptr<QueryNode> root;
  return findCandidates(query, minShouldMatch, root).toVector();
}

std::vector<int32_t> Searcher::search(const std::string& query, int32_t topK, double minShouldMatch,
                                      const Filters& filters) {
  const std::vector<SearchResult> results = searchScored(query, topK, minShouldMatch, filters);
  std::vector<int32_t> ids;
  ids.reserve(results.size());
  for (const SearchResult& result : results) ids.push_back(result.pageId);
  return ids;
}

std::vector<SearchResult> Searcher::searchScored(const std::string& query, int32_t topK, double minShouldMatch,
                                                 const Filters& filters) {
  // Returns before beginSearch, so the previous search's view and cached postings stay as they
  // were.
  if (topK == 0) return {};
  beginSearch();
  if (view_.totalPages == 0) return {};
  std::unique_ptr<QueryNode> root;
  const PageSet candidates = findCandidates(query, minShouldMatch, root);
  if (candidates.empty()) return {};
  std::span<const int32_t> pages = candidates.ids();
  std::vector<int32_t> filtered;
  if (!filters.empty()) {
    filtered = applyFilters(pages, filters);
    // pages now views filtered's storage, which lives until the end of this function.
    pages = filtered;
  }
  if (pages.empty()) return {};
  return velq::rankPages(pages, scoringTerms(*root), view_, {k1_, b_}, topK);
}

std::vector<int32_t> Searcher::applyFilters(std::span<const int32_t> candidates, const Filters& filters) {
  // The candidates are copied and narrowed in place, one field after another.
  std::vector<int32_t> kept(candidates.begin(), candidates.end());
  std::vector<std::span<const int32_t>> allowed;
  std::vector<size_t> cursors;
  for (const auto& [field, values] : filters) {
    allowed.clear();
    for (const std::string& value : values)
      for (const std::string& term : TextProcessor::process(value)) {
        const std::span<const int32_t> ids = getMergedPostings(term, field)->pageIds;
        // Lists with no pages are skipped. If a field's values yield no pages at all, allowed is
        // empty, no page passes, and the loop stops early.
        if (!ids.empty()) allowed.push_back(ids);
      }
    // A page passes when any allowed list holds it; the cursors only move
    // forward because the candidates ascend.
    cursors.assign(allowed.size(), 0);
    size_t out = 0;
    for (const int32_t page : kept) {
      for (size_t l = 0; l < allowed.size(); ++l) {
        cursors[l] = velq::gallopTo(allowed[l], cursors[l], page);
        if (cursors[l] < allowed[l].size() && allowed[l][cursors[l]] == page) {
          // Writing kept[out] while reading kept is sound because out never passes the index being
          // read.
          kept[out++] = page;
          break;
        }
      }
    }
    kept.resize(out);
    if (kept.empty()) break;
  }
  return kept;
}

std::vector<velq::ScoringTerm> Searcher::scoringTerms(const QueryNode& root) {
  // std::map walks terms in ascending order, so the scores are summed in the same order on every
  // run and equal inputs give bit-identical sums.
  std::map<std::string, std::string> fields;  // ascending terms: a fixed summing order
  root.collectTerms(fields);
  std::vector<velq::ScoringTerm> terms;
  terms.reserve(fields.size());
  for (const auto& [term, field] : fields) {
    velq::ScoringTerm scoring;
    scoring.postings = &termPostings(term, field);
    // idf comes from the view's total page count and the number of pages that hold the term across
    // all segments.
    scoring.idf = velq::bm25Idf(view_.totalPages, static_cast<int64_t>(scoring.postings->pageCount()));
    scoring.weight = fieldWeight(field);
    terms.push_back(std::move(scoring));
  }
  return terms;
}

double Searcher::proximityBonusEncoded(const PostingsList& a, uint64_t i, const PostingsList& b, uint64_t j) {
  // Per thread and reused: repeated calls do not allocate.
  thread_local std::vector<int32_t> first;
  thread_local std::vector<int32_t> second;
  a.decodeInto(i, first);
  b.decodeInto(j, second);
  return velq::proximityBonus(first, second);
}
