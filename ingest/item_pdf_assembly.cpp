/*
 * Gathers, per item, the outcome of reading each of its PDFs (its pages or the reason they are
 * missing), which may come in any order and from several threads, and hands back the whole item
 * once the last one has reported. add_item gives each file index a slot (item key and position);
 * record_pages and record_miss consume that slot, keep the outcome, and spend_budget cuts page
 * text so that an item's text stays within max_item_text_bytes whatever the arrival order. One
 * mutex guards all state: held_ is the text held across items and peak_held_ its maximum.
 */
#include "ingest/item_pdf_assembly.h"

#include <algorithm>
#include <utility>

#include "ingest/page_text_budget.h"
#include "platform/path_name.h"

namespace velq {

ItemPdfAssembly::ItemPdfAssembly(uint64_t max_item_text_bytes) : max_item_text_bytes_(max_item_text_bytes) {}

void ItemPdfAssembly::add_item(const std::string& key, std::vector<Row> rows) {
  std::lock_guard lock(mutex_);
  Item& item = items_[key];
  item.parts.key = key;
  item.textLeft = max_item_text_bytes_;
  for (Row& row : rows) {
    // The position is the size before the push, so it indexes parts.pdfs, paths, in, cutAhead and
    // pageText alike, as all five grow together.
    slots_[row.fileIndex] = {key, item.parts.pdfs.size()};
    ItemPdf pdf;
    pdf.fileName = std::string(platform::base_name(row.path));
    item.parts.pdfs.push_back(std::move(pdf));
    item.paths.push_back(std::move(row.path));
    item.in.push_back(false);
    item.cutAhead.push_back(0);
    item.pageText.push_back(0);
    ++item.waiting;
  }
}

bool ItemPdfAssembly::holds(uint64_t fileIndex) const {
  std::lock_guard lock(mutex_);
  return slots_.count(fileIndex) != 0;
}

bool ItemPdfAssembly::item_holds_text(uint64_t fileIndex) const {
  std::lock_guard lock(mutex_);
  auto slot = slots_.find(fileIndex);
  if (slot == slots_.end()) return false;
  auto it = items_.find(slot->second.key);
  // held above zero means text of the item is currently kept, not only that some of its PDFs have
  // reported.
  return it != items_.end() && it->second.held > 0;
}

uint64_t ItemPdfAssembly::peak_held_bytes() const {
  std::lock_guard lock(mutex_);
  return peak_held_;
}

ItemPdfAssembly::Recorded ItemPdfAssembly::record_pages(uint64_t fileIndex, std::string title,
                                                        std::vector<PdfPage> pages, uint32_t pageCount) {
  return record(fileIndex, std::nullopt, std::move(title), std::move(pages), pageCount);
}

ItemPdfAssembly::Recorded ItemPdfAssembly::record_miss(uint64_t fileIndex, PdfMiss why) {
  return record(fileIndex, why, {}, {}, 0);
}

// Returns 0 when the PDF already fits; otherwise it trims the pages and takes the removed bytes
// from the PDF's, the item's and the overall totals.
uint32_t ItemPdfAssembly::cut_to(Item& item, size_t position, uint64_t bytes) {
  uint64_t& text = item.pageText[position];
  if (text <= bytes) return 0;
  std::vector<PdfPage>& pages = item.parts.pdfs[position].pages;
  const uint32_t cut = keep_page_text_within(pages, bytes);
  const uint64_t gone = text - page_text_bytes(pages);
  text -= gone;
  item.held -= gone;
  held_ -= gone;
  return cut;
}

std::string ItemPdfAssembly::spend_budget(Item& item) {
  std::string cutLine;
  // Walks the unbroken run of reported PDFs in position order, each spending from textLeft: with a
  // budget of 1000, PDF 0 with 600 is kept whole and leaves 400, and PDF 1 with 700 is cut to fit
  // 400.
  for (; item.budgeted < item.in.size() && item.in[item.budgeted]; ++item.budgeted) {
    uint32_t cut = cut_to(item, item.budgeted, item.textLeft);
    // Cut ahead already to no more than this.
    if (cut == 0) cut = item.cutAhead[item.budgeted];
    item.textLeft -= item.pageText[item.budgeted];
    // Only the first cut is news: every PDF after it gives all its text up.
    if (cut != 0 && !item.cutLogged) {
      item.cutLogged = true;
      cutLine = item_text_cut_line(item.parts.key, item.paths[item.budgeted], max_item_text_bytes_, cut);
    }
  }
  // The PDFs in beyond one still out can keep no more than what the budget
  // leaves after those in ahead of them, whatever the missing ones hold: so
  // the text held for an item stays within its budget in whatever order its
  // PDFs come in.
  uint64_t ahead = 0;
  // With textLeft 400 and PDF 1 still out, PDF 2 (300) is capped at 400 and kept, and PDF 3 (300)
  // is capped at 100; std::min keeps the unsigned subtraction from wrapping.
  for (size_t p = item.budgeted; p < item.in.size(); ++p) {
    if (!item.in[p]) continue;
    const uint32_t cut = cut_to(item, p, item.textLeft - std::min(ahead, item.textLeft));
    // Keeps the smallest nonzero cut seen for the position.
    if (cut != 0) item.cutAhead[p] = item.cutAhead[p] == 0 ? cut : std::min(item.cutAhead[p], cut);
    ahead += item.pageText[p];
  }
  return cutLine;
}

ItemPdfAssembly::Recorded ItemPdfAssembly::record(uint64_t fileIndex, std::optional<PdfMiss> why, std::string title,
                                                  std::vector<PdfPage> pages, uint32_t pageCount) {
  Recorded out;
  std::lock_guard lock(mutex_);
  auto slot = slots_.find(fileIndex);
  // An unknown file index, or one already recorded (its slot was erased), returns an empty
  // Recorded.
  if (slot == slots_.end()) return out;
  auto it = items_.find(slot->second.key);
  const size_t position = slot->second.position;
  slots_.erase(slot);
  if (it == items_.end()) return out;
  Item& item = it->second;
  const uint64_t heldBefore = item.held;
  // A miss leaves the PDF's pageText at 0 yet still marks it in, so the budget passes over it.
  if (why == PdfMiss::kLost)
    ++item.parts.lost;
  else if (why == PdfMiss::kNotSent)
    ++item.parts.notSent;
  else if (why == PdfMiss::kUnreadable)
    ++item.parts.unreadable;
  else {
    // The title counts toward the held totals but not toward pageText, so the budget never cuts
    // it.
    const uint64_t bytes = title.size() + page_text_bytes(pages);
    item.held += bytes;
    held_ += bytes;
    item.pageText[position] = bytes - title.size();
    item.parts.pdfs[position].title = std::move(title);
    item.parts.pdfs[position].pages = std::move(pages);
    item.parts.pdfs[position].pageCount = pageCount;
  }
  item.in[position] = true;
  out.cutLine = spend_budget(item);
  peak_held_ = std::max(peak_held_, held_);
  if (--item.waiting > 0) {
    // Can be negative when the new PDF's arrival made spend_budget trim more than the PDF itself
    // added.
    out.heldChange = static_cast<int64_t>(item.held) - static_cast<int64_t>(heldBefore);
    return out;
  }
  // The finished item's text leaves held_; reporting minus heldBefore brings the caller's running
  // sum for this item back to zero.
  held_ -= item.held;
  out.heldChange = -static_cast<int64_t>(heldBefore);
  out.done = std::move(item.parts);
  items_.erase(it);
  return out;
}

}  // namespace velq
