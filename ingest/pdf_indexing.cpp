#include "ingest/pdf_indexing.h"

#include <cstdio>
#include <exception>
#include <mutex>
#include <optional>

#include "common/file_util.h"
#include "ingest/item_metadata.h"
#include "ingest/pdf_library.h"
#include "ingest/pdf_parse.h"
#include "textindex/global_indexes.h"
#include "textindex/inverted_index.h"
#include "textindex/metadata_ids.h"

namespace {

InvertedIndex& target_index(bool isPrivate) {
  return isPrivate ? mydocs_private_text_index() : mydocs_text_index();
}

// The meta every page of the file carries; the metadata id is drawn last,
// once the file is known to be new.
DocumentMeta file_meta(const std::string& fileKey, const std::string& path, const std::string& name,
                       int32_t totalPages, std::string title) {
  DocumentMeta meta;
  meta.fileHash = fileKey;
  meta.key = velq::item_key_from_path(path);
  meta.fileName = name;
  meta.totalPages = totalPages;
  meta.title = std::move(title);
  velq::merge_pushed_item_metadata(meta);
  meta.id = global_docid.fetch_add(1);
  return meta;
}

void add_pages(InvertedIndex& index, const DocumentMeta& meta, const std::vector<velq::PdfPage>& pages) {
  std::vector<Document> docs(pages.size());
  for (size_t i = 0; i < pages.size(); ++i) {
    docs[i].id = meta.id;
    docs[i].pageNumber = static_cast<int32_t>(pages[i].number);
    docs[i].text = pages[i].text;
  }
  index.addDocuments(docs, meta);
}

}  // namespace

int apply_parsed_pdf(const std::string& path, const std::string& name, bool isPrivate,
                     const std::string& title, const std::vector<velq::PdfPage>& pages) {
  if (pages.empty()) return 0;
  // An error text must never become a file key.
  std::optional<std::string> fileKey = tryFileSHA256(path);
  if (!fileKey || fileKey->empty()) return 0;
  InvertedIndex& index = target_index(isPrivate);
  if (!index.claimFileKey(*fileKey)) return 0;
  DocumentMeta meta = file_meta(*fileKey, path, name, static_cast<int32_t>(pages.size()), title);
  add_pages(index, meta, pages);
  return static_cast<int>(pages.size());
}

int index_pdf_in_process(const std::string& name, bool isPrivate, const std::string& path,
                         const PdfDocumentReader& read) {
  ensurePdfiumInitialized();
  std::optional<std::string> fileKey = tryFileSHA256(path);
  // Held to the end, indexing included: the document lives until then.
  std::lock_guard pdfLock(g_pdfium_mutex);
  try {
    velq::PdfFileLoad file = velq::load_pdf_file(path);
    if (file.status == -1) {
      std::fprintf(stderr, "Failed to load document. Error code: %d\n", file.error_code);
      return -1;
    }
    if (file.status != 0 || !fileKey || fileKey->empty()) return -2;
    InvertedIndex& index = target_index(isPrivate);
    {
      // Already indexed: not read again. The claim itself waits until the
      // pages are in hand, so a failure while reading leaves the file to a
      // later attempt instead of counted and never indexed.
      std::lock_guard lock(g_indexed_docs_mutex);
      if (index.containsFileKey_locked(*fileKey)) return 0;
    }
    velq::PdfReading reading = read(*file.doc, path);
    if (!index.claimFileKey(*fileKey)) return 0;
    if (reading.header_missing) std::printf("  Found references page but could not locate header line.\n");
    DocumentMeta meta = file_meta(*fileKey, path, name, reading.page_count, std::move(reading.title));
    meta.references = std::move(reading.references);
    add_pages(index, meta, reading.pages);
    return 0;
  } catch (const std::exception&) {
    return -2;
  }
}

int parse_pdf_file(const std::string& name, bool isPrivate, const std::string& path,
                   std::vector<std::string>& chunks) {
  return index_pdf_in_process(name, isPrivate, path, [](const velq::PdfDocument& doc, const std::string& p) {
    return velq::read_pdf_document(doc, p, /*report_failures=*/true);
  });
}
