#pragma once
// Indexing a PDF: the pages a worker parsed (apply_parsed_pdf) or, when no
// worker could be started, the file read in this process (parse_pdf_file).
// Each file is indexed once per index: its file key (the SHA-256 of its
// bytes) is claimed in the index's file-key set once its pages are in hand
// and before any page is added, so a file whose reading failed is left for a
// later attempt.

#include <functional>
#include <string>
#include <vector>

#include "ingest/file_indexing.h"
#include "ingest/pdf_parse.h"
#include "ingest/pdf_text.h"

// Adds the pages a worker returned for path to the private or the library
// index. Pages keep their own numbers in the PDF. Returns the number of pages
// added; 0 when pages is empty, the file cannot be hashed (nothing is then
// recorded) or the file is already indexed.
int apply_parsed_pdf(const std::string& path, const std::string& name, bool isPrivate,
                     const std::string& title, const std::vector<velq::PdfPage>& pages);
// apply_parsed_pdf for a file whose key the caller took before the file was
// parsed (the batch hashes every PDF first, to send only new ones to a
// worker). pageCount is the PDF's own page count, its total pages; 0 when
// unknown (then the number of pages given).
int index_parsed_pdf(const std::string& fileKey, const std::string& path, const std::string& name, bool isPrivate,
                     const std::string& title, const std::vector<velq::PdfPage>& pages, uint32_t pageCount = 0);

// Reads and indexes the PDF at path in this process. Returns 0 (indexed, or
// already indexed), -1 when the PDF library cannot load the file ("Failed to
// load document. Error code: <n>" on standard error), -2 on any other error
// (an unreadable file included). chunks is left as it is: no text chunks are
// produced for embedding.
int parse_pdf_file(const std::string& name, bool isPrivate, const std::string& path,
                   std::vector<std::string>& chunks);

// What the in-process path takes from a loaded document (read_pdf_document
// for parse_pdf_file), under g_pdfium_mutex; it may throw.
using PdfDocumentReader = std::function<velq::PdfReading(const velq::PdfDocument& doc, const std::string& path)>;

// parse_pdf_file with the reading step given: an exception from read is -2,
// with nothing claimed, counted or added. The file is read once: its key is
// the digest of the bytes that are parsed, and a file already indexed is not
// loaded at all. result, when given, tells indexed, known and failed apart
// (the return value is 0 for the first two) and counts the pages added.
struct PdfIndexResult {
  velq::FileOutcome outcome = velq::FileOutcome::kFailed;
  size_t pages = 0;
};
int index_pdf_in_process(const std::string& name, bool isPrivate, const std::string& path,
                         const PdfDocumentReader& read, PdfIndexResult* result = nullptr);
