#include "ingest/pdf_document.h"

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-page.h>
#include <poppler/cpp/poppler-toc.h>

#include <climits>
#include <exception>

#include "common/text_util.h"

namespace velq {
namespace {

// Reading order: the layout that keeps titles, headings and rotated margin
// banners on lines of their own. Every page text of the service uses it.
constexpr auto kPageTextLayout = poppler::page::non_raw_non_physical_layout;

// Strict conversion; throws std::range_error on an unpaired surrogate.
std::string to_utf8(const poppler::ustring& text) {
  std::u16string units(text.begin(), text.end());
  return Utf16leToUtf8(units);
}

// Like to_utf8, dropping one terminating NUL unit when the library kept it.
std::string entry_to_utf8(poppler::ustring text) {
  if (!text.empty() && text.back() == 0) text.pop_back();
  return to_utf8(text);
}

}  // namespace

PdfDocument::PdfDocument(std::vector<uint8_t> bytes, std::unique_ptr<poppler::document> doc)
    : bytes_(std::move(bytes)), doc_(std::move(doc)) {}

PdfDocument::~PdfDocument() = default;

std::unique_ptr<PdfDocument> PdfDocument::load(std::vector<uint8_t> bytes, int& error) {
  error = kPdfErrorNone;
  if (bytes.size() > static_cast<size_t>(INT_MAX)) {
    error = kPdfErrorUnknown;
    return nullptr;
  }
  std::unique_ptr<poppler::document> doc(poppler::document::load_from_raw_data(
      reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size())));
  if (!doc) {
    error = kPdfErrorFormat;
    return nullptr;
  }
  if (doc->is_locked()) {
    error = kPdfErrorPassword;
    return nullptr;
  }
  // Moving the vector keeps its buffer, which the document already points at.
  return std::unique_ptr<PdfDocument>(new PdfDocument(std::move(bytes), std::move(doc)));
}

int PdfDocument::page_count() const { return doc_->pages(); }

PdfPageTextResult PdfDocument::page_text(int index) const {
  ++page_texts_read_;
  std::unique_ptr<poppler::page> page;
  try {
    page.reset(doc_->create_page(index));
  } catch (const std::exception&) {
  }
  if (!page) return {PdfPageStatus::kPageFailed, {}};
  try {
    std::string text = to_utf8(page->text(poppler::rectf(), kPageTextLayout));
    if (!text.empty() && text.back() == '\f') text.pop_back();
    return {PdfPageStatus::kOk, std::move(text)};
  } catch (const std::exception&) {
    return {PdfPageStatus::kTextFailed, {}};
  }
}

std::string PdfDocument::title_entry() const {
  try {
    return entry_to_utf8(doc_->info_key("Title"));
  } catch (const std::exception&) {
    return {};
  }
}

std::optional<std::string> PdfDocument::first_outline_title() const {
  std::unique_ptr<poppler::toc> toc(doc_->create_toc());
  if (!toc || !toc->root()) return std::nullopt;
  std::vector<poppler::toc_item*> top = toc->root()->children();
  if (top.empty()) return std::nullopt;
  try {
    return entry_to_utf8(top.front()->title());
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace velq
