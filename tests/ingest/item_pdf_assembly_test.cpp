// The PDFs of one storage item gathered while workers parse them: one text
// budget for the whole item, spent in name order, and the text held for it
// counted until it is complete.

#include "ingest/item_pdf_assembly.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ingest/page_text_budget.h"

namespace {

using velq::ItemPdfAssembly;

// Five PDFs of two pages, each page 300 bytes of two-byte characters.
constexpr size_t kPdfs = 5;
const std::string kPageText = [] {
  std::string text;
  for (int i = 0; i < 150; ++i) text += "\xC3\xA9";  // é
  return text;
}();

std::vector<velq::PdfPage> two_pages() { return {{1, kPageText}, {2, kPageText}}; }

TEST(ItemPdfAssembly, AnItemsPdfsShareOneBudgetInNameOrder) {
  struct Case {
    const char* what;
    std::vector<uint64_t> order;  // the rows, as they are recorded
  } cases[] = {
      {"in name order", {0, 1, 2, 3, 4}},
      {"the second before the first", {1, 0, 2, 3, 4}},
      {"backwards", {4, 3, 2, 1, 0}},
      {"the first last", {1, 2, 3, 4, 0}},
  };
  constexpr uint64_t kBudget = 1501;  // two PDFs and a half, one byte into a character
  for (const Case& c : cases) {
    ItemPdfAssembly assembly(kBudget);
    std::vector<ItemPdfAssembly::Row> rows;
    for (uint64_t i = 0; i < kPdfs; ++i) rows.push_back({i, "/s/ITEM/p" + std::to_string(i) + ".pdf"});
    assembly.add_item("ITEM", rows);

    int64_t held = 0;
    std::vector<std::string> cutLines;
    std::optional<ItemPdfAssembly::Complete> done;
    for (uint64_t i : c.order) {
      EXPECT_FALSE(done) << c.what;
      EXPECT_EQ(assembly.item_holds_text(i), held > 0) << c.what;
      auto recorded = assembly.record_pages(i, "", two_pages(), 2);
      held += recorded.heldChange;
      EXPECT_GE(held, 0) << c.what;
      EXPECT_LE(held, static_cast<int64_t>(kBudget)) << c.what << ": in any order, no more than the budget is held";
      if (!recorded.cutLine.empty()) cutLines.push_back(recorded.cutLine);
      done = std::move(recorded.done);
    }
    ASSERT_TRUE(done) << c.what;
    EXPECT_EQ(held, 0) << c.what << ": all that was held is given up with the item";
    std::vector<size_t> kept;
    for (const auto& pdf : done->pdfs) {
      size_t bytes = 0;
      for (const auto& page : pdf.pages) bytes += page.text.size();
      kept.push_back(bytes);
      EXPECT_EQ(pdf.pageCount, 2u) << c.what;
    }
    EXPECT_EQ(kept, (std::vector<size_t>{600, 600, 300, 0, 0})) << c.what << ": cut back to a whole character";
    ASSERT_EQ(cutLines.size(), 1u) << c.what;
    EXPECT_EQ(cutLines[0], velq::item_text_cut_line("ITEM", "/s/ITEM/p2.pdf", kBudget, 2));
  }
}

// Recorded in name order, the item never holds more than its budget; a PDF
// that missed holds nothing.
TEST(ItemPdfAssembly, TheHeldTextStaysWithinTheBudgetInNameOrder) {
  constexpr uint64_t kBudget = 1000;
  ItemPdfAssembly assembly(kBudget);
  std::vector<ItemPdfAssembly::Row> rows;
  for (uint64_t i = 0; i < 20; ++i) rows.push_back({i, "/s/BIG/p" + std::to_string(i) + ".pdf"});
  assembly.add_item("BIG", rows);
  EXPECT_FALSE(assembly.record_miss(0, velq::PdfMiss::kUnreadable).heldChange);
  for (uint64_t i = 1; i < 20; ++i) assembly.record_pages(i, "t", two_pages(), 2);
  EXPECT_GE(assembly.peak_held_bytes(), kBudget - 2);
  EXPECT_LE(assembly.peak_held_bytes(), kBudget + 20) << "the budget and the titles";
}

}  // namespace
