#pragma once
// Reciprocal rank fusion: several ranked lists of page ids become one, each
// position r of a list adding 1 / (k + r + 1) to its page's fused score.

#include <cstdint>
#include <vector>

struct RankedResult {
  int32_t docId = 0;  // a page id
  double score = 0.0;
};

// Every page id of the lists once, with the sum of its contributions (a page
// found in several lists, or several times in one, collects each), highest
// score first. Equal scores keep the order in which their pages were first
// seen, so the result does not depend on hashing.
std::vector<RankedResult> reciprocalRankFusion(const std::vector<std::vector<int32_t>>& lists, int32_t k);
