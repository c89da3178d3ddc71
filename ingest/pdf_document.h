#pragma once
// Our small interface over the PDF library: a document loaded from memory,
// its pages' text, its Title entry and its first outline title. Every call,
// from load to destruction, is made under g_pdfium_mutex.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace poppler {
class document;
}

namespace velq {

// Numeric load errors, printed in "Failed to load document. Error code: ".
enum PdfLoadError : int {
  kPdfErrorNone = 0,
  kPdfErrorUnknown = 1,
  kPdfErrorFormat = 3,    // not a PDF, or damaged beyond repair
  kPdfErrorPassword = 4,  // locked: no empty password opens it
};

enum class PdfPageStatus {
  kOk,
  kPageFailed,  // the page could not be loaded
  kTextFailed,  // its text could not be read or converted
};

struct PdfPageTextResult {
  PdfPageStatus status = PdfPageStatus::kOk;
  std::string text;  // UTF-8; empty for a page without text
};

class PdfDocument {
 public:
  // Takes the file's bytes and keeps them for the document's lifetime (the
  // library reads from them lazily). Returns null and sets error on failure;
  // a locked document is a failure.
  static std::unique_ptr<PdfDocument> load(std::vector<uint8_t> bytes, int& error);
  ~PdfDocument();
  PdfDocument(const PdfDocument&) = delete;
  PdfDocument& operator=(const PdfDocument&) = delete;

  int page_count() const;
  // Page text in reading order, without the form feed the library closes
  // every page with. Laying a page out is the dearest step of reading a PDF:
  // readers take each page's text once.
  PdfPageTextResult page_text(int index) const;
  // How many times page_text was called on this document.
  size_t page_texts_read() const { return page_texts_read_; }
  // The Info dictionary's Title, UTF-8; empty when absent or unreadable.
  std::string title_entry() const;
  // The title of the first top-level outline entry; nothing when the
  // document has no outline or its title is unreadable.
  std::optional<std::string> first_outline_title() const;

 private:
  PdfDocument(std::vector<uint8_t> bytes, std::unique_ptr<poppler::document> doc);

  // Declared first so that it is destroyed after the document reading it.
  std::vector<uint8_t> bytes_;
  std::unique_ptr<poppler::document> doc_;
  mutable size_t page_texts_read_ = 0;  // under g_pdfium_mutex, as every call
};

}  // namespace velq
