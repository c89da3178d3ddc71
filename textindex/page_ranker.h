#pragma once
// Ranking the candidates of one search: every candidate gets BM25 over the
// query's scoring terms and, where two or more of them occur, the proximity
// bonus (formulas in ranking.h).
//
// Decoding positions is the dear part, so it is skipped for pages that can
// no longer be kept: once the top K are full, a page whose BM25 plus the
// largest bonus its term frequencies allow stays below the worst kept result
// is never decoded. The result is exactly that of scoring every page in full.
// (Deferring all bonuses until the K-th best BM25 is known was tried twice,
// the second time also scoring the deferred pages best bound first: on
// Zipf-like text it pruned little more than this and cost as much.)

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "textindex/inverted_index.h"
#include "textindex/ranking.h"
#include "textindex/term_postings.h"

namespace velq {

struct ScoringTerm {
  const TermPostings* postings = nullptr;  // over the view; never null
  double idf = 0.0;
  double weight = 1.0;
};

struct RankingParameters {
  double k1 = 1.5;
  double b = 0.75;
};

// The topK best candidates, best first (none for 0, every one for a
// negative topK).
// Page lengths come from the view's segments; a page no segment holds has
// length 0 and scores 0. REQUIRES: candidates ascending; the terms' postings
// point into the view's segments. Each term is sought page by page (a
// TermCursor), so a term whose ids were never decoded stays mostly so.
std::vector<SearchResult> rankPages(std::span<const int32_t> candidates, std::span<const ScoringTerm> terms,
                                    const InvertedIndex::Snapshot& view, RankingParameters parameters,
                                    int64_t topK);

}  // namespace velq
