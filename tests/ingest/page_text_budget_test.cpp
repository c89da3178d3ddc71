/*
 * Checks how page text is trimmed to a byte budget, and the log line that reports the cut.
 */
#include "ingest/page_text_budget.h"

#include <gtest/gtest.h>

namespace {

using velq::PdfPage;

TEST(PageTextBudget, PagesAreKeptWholeUntilOneCrossesTheBudget) {
  const std::string e_acute = "\xc3\xa9";
  // Sizes of 4, 0, 4 and 2 bytes make 10, so budgets of 10 or more cut nothing and return 0.
  const std::vector<PdfPage> pages = {{1, "abcd"}, {2, ""}, {4, "x" + e_acute + "y"}, {7, "zz"}};
  struct Case {
    uint64_t budget;
    std::vector<PdfPage> kept;
    uint32_t first_cut;
  } cases[] = {
      {1000, pages, 0},
      {10, pages, 0},
      {9, {{1, "abcd"}, {2, ""}, {4, "x" + e_acute + "y"}, {7, "z"}}, 7},
      {6, {{1, "abcd"}, {2, ""}, {4, "x"}}, 4},  // the character is not split
      {7, {{1, "abcd"}, {2, ""}, {4, "x" + e_acute}}, 4},
      {4, {{1, "abcd"}, {2, ""}}, 4},
      {0, {}, 1},
  };
  // At 6, page 4 has 2 bytes left but may not split the two-byte character, so it keeps only "x";
  // at 4 it would keep nothing and is dropped.
  for (const auto& c : cases) {
    std::vector<PdfPage> got = pages;
    EXPECT_EQ(velq::keep_page_text_within(got, c.budget), c.first_cut) << c.budget;
    EXPECT_EQ(got, c.kept) << c.budget;
  }
}

TEST(PageTextBudget, TheLineNamesTheFileAndThePage) {
  EXPECT_EQ(velq::text_cut_line("/s/big.pdf", 100, 7),
            "[Index] /s/big.pdf holds more than 100 bytes of page text (QUILLMERE_MAX_FILE_TEXT_BYTES): its text "
            "is cut at page 7 and the rest is not indexed");
}

}  // namespace
