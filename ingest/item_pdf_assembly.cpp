#include "ingest/item_pdf_assembly.h"

#include <utility>

#include "platform/path_name.h"

namespace velq {

void ItemPdfAssembly::add_item(const std::string& key, std::vector<Row> rows) {
  std::lock_guard lock(mutex_);
  Item& item = items_[key];
  item.parts.key = key;
  for (Row& row : rows) {
    slots_[row.fileIndex] = {key, item.parts.pdfs.size()};
    ItemPdf pdf;
    pdf.fileName = std::string(platform::base_name(row.path));
    item.parts.pdfs.push_back(std::move(pdf));
    ++item.waiting;
  }
}

bool ItemPdfAssembly::holds(uint64_t fileIndex) const {
  std::lock_guard lock(mutex_);
  return slots_.count(fileIndex) != 0;
}

std::optional<ItemPdfAssembly::Complete> ItemPdfAssembly::record_pages(uint64_t fileIndex, std::string title,
                                                                      std::vector<PdfPage> pages,
                                                                      uint32_t pageCount) {
  return record(fileIndex, std::nullopt, std::move(title), std::move(pages), pageCount);
}

std::optional<ItemPdfAssembly::Complete> ItemPdfAssembly::record_miss(uint64_t fileIndex, PdfMiss why) {
  return record(fileIndex, why, {}, {}, 0);
}

std::optional<ItemPdfAssembly::Complete> ItemPdfAssembly::record(uint64_t fileIndex, std::optional<PdfMiss> why,
                                                                std::string title, std::vector<PdfPage> pages,
                                                                uint32_t pageCount) {
  std::lock_guard lock(mutex_);
  auto slot = slots_.find(fileIndex);
  if (slot == slots_.end()) return std::nullopt;
  auto it = items_.find(slot->second.key);
  const size_t position = slot->second.position;
  slots_.erase(slot);
  if (it == items_.end()) return std::nullopt;
  Item& item = it->second;
  if (why == PdfMiss::kLost)
    ++item.parts.lost;
  else if (why == PdfMiss::kNotSent)
    ++item.parts.notSent;
  else if (why == PdfMiss::kUnreadable)
    ++item.parts.unreadable;
  else {
    item.parts.pdfs[position].title = std::move(title);
    item.parts.pdfs[position].pages = std::move(pages);
    item.parts.pdfs[position].pageCount = pageCount;
  }
  if (--item.waiting > 0) return std::nullopt;
  Complete done = std::move(item.parts);
  items_.erase(it);
  return done;
}

}  // namespace velq
