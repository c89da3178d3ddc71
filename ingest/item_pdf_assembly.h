#pragma once
// The PDFs of storage items that have no cache file, gathered per item while
// a batch's workers parse them in any order: an item is complete, and can be
// indexed whole, once every one of its PDFs has given its pages or missed.
//
// An item's page text is bounded as one file's is: its PDFs, in name order,
// share one budget. A PDF recorded before those named ahead of it is cut to
// what the budget can leave it after the PDFs ahead that are in, and cut to
// its final share once they all are: the text held for one item stays within
// its budget in any order. What the assembly holds is counted, so that the
// queue feeding it can bound parsed text waiting here as well as its own.

#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "ingest/pdf_job_queue.h"
#include "ingest/storage_item.h"

namespace velq {

class ItemPdfAssembly {
 public:
  struct Row {
    uint64_t fileIndex = 0;  // the row's index in the batch's files
    std::string path;
  };
  struct Complete {
    std::string key;
    std::vector<ItemPdf> pdfs;  // in name order; a PDF that missed has no pages
    size_t unreadable = 0;      // PDFs that will fail again (PdfMiss::kUnreadable)
    size_t lost = 0;            // PDFs their worker was lost on (PdfMiss::kLost)
    size_t notSent = 0;         // PDFs never sent, which may be read next time (PdfMiss::kNotSent)
  };
  // What one record did.
  struct Recorded {
    std::optional<Complete> done;  // the item this record completed
    // How the text held for the row's item changed: up by the pages kept for
    // later, down by all it held once the item is complete.
    int64_t heldChange = 0;
    // The one line for an item whose text went over its budget, from the
    // record that found it; else empty.
    std::string cutLine;
  };

  // max_item_text_bytes: the page text taken from all the PDFs of one item.
  explicit ItemPdfAssembly(uint64_t max_item_text_bytes = std::numeric_limits<uint64_t>::max());

  // An item and its PDFs, in name order. Every item is added before the
  // first record; a row belongs to one item.
  void add_item(const std::string& key, std::vector<Row> rows);
  // Each PDF of an item is recorded once, from any thread.
  Recorded record_pages(uint64_t fileIndex, std::string title, std::vector<PdfPage> pages, uint32_t pageCount);
  Recorded record_miss(uint64_t fileIndex, PdfMiss why);

  bool holds(uint64_t fileIndex) const;
  // The row belongs to an item that holds text already, which only that
  // item's completion gives up.
  bool item_holds_text(uint64_t fileIndex) const;
  // The most text held for incomplete items at once, over all of them.
  uint64_t peak_held_bytes() const;

 private:
  struct Item {
    Complete parts;
    std::vector<std::string> paths;  // per PDF, for the cut line
    std::vector<bool> in;            // per PDF: recorded
    std::vector<uint32_t> cutAhead;  // per PDF: the first page cut before its share was known; 0: none
    std::vector<uint64_t> pageText;  // per PDF: the page text bytes it holds
    size_t budgeted = 0;             // the PDFs ahead of it have had their share of the budget
    uint64_t textLeft = 0;           // of the budget, for the PDFs from `budgeted` on
    uint64_t held = 0;               // text bytes of the recorded PDFs
    bool cutLogged = false;
    size_t waiting = 0;
  };
  Recorded record(uint64_t fileIndex, std::optional<PdfMiss> why, std::string title, std::vector<PdfPage> pages,
                  uint32_t pageCount);
  // Hands the budget on to the PDFs that are in, from the first that has not
  // had its share, in name order; returns the cut line when one is cut.
  std::string spend_budget(Item& item);
  // Cuts the pages of the PDF at position to bytes, taking the text cut off
  // what the item holds; returns the first page cut, 0 when all fitted.
  uint32_t cut_to(Item& item, size_t position, uint64_t bytes);

  const uint64_t max_item_text_bytes_;
  mutable std::mutex mutex_;  // guards everything below
  std::unordered_map<std::string, Item> items_;
  struct Slot {
    std::string key;
    size_t position = 0;
  };
  std::unordered_map<uint64_t, Slot> slots_;
  uint64_t held_ = 0;  // over all items
  uint64_t peak_held_ = 0;
};

}  // namespace velq
