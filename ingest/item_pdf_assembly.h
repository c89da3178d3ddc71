#pragma once
// The PDFs of storage items that have no cache file, gathered per item while
// a batch's workers parse them in any order: an item is complete, and can be
// indexed whole, once every one of its PDFs has given its pages or missed.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "ingest/pdf_feeder.h"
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

  // An item and its PDFs, in name order. Every item is added before the
  // first record; a row belongs to one item.
  void add_item(const std::string& key, std::vector<Row> rows);
  // Each PDF of an item is recorded once, from any thread; the record that
  // completes an item returns it (and forgets it).
  std::optional<Complete> record_pages(uint64_t fileIndex, std::string title, std::vector<PdfPage> pages,
                                       uint32_t pageCount);
  std::optional<Complete> record_miss(uint64_t fileIndex, PdfMiss why);

  bool holds(uint64_t fileIndex) const;

 private:
  struct Item {
    Complete parts;
    size_t waiting = 0;
  };
  std::optional<Complete> record(uint64_t fileIndex, std::optional<PdfMiss> why, std::string title,
                                 std::vector<PdfPage> pages, uint32_t pageCount);

  mutable std::mutex mutex_;  // guards both maps
  std::unordered_map<std::string, Item> items_;
  struct Slot {
    std::string key;
    size_t position = 0;
  };
  std::unordered_map<uint64_t, Slot> slots_;
};

}  // namespace velq
