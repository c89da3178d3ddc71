#pragma once
// Process-wide state of the PDF library (poppler).

#include <mutex>
#include <string>

// Every in-process use of the PDF library, from loading a document to
// destroying it, holds this lock: poppler documents are not shared between
// threads. Lock order: taken before g_indexed_docs_mutex, g_extra_meta_mutex
// and any index's writer lock, never while one of them is held.
extern std::mutex g_pdfium_mutex;

// Initialises the PDF library once per process and routes its own error
// output to standard error as single lines. Callers racing the first call
// return only after the initialisation has completed.
void ensurePdfiumInitialized();

// The start-up job's entry: -1 when the reference manager's folder is empty,
// otherwise initialises the PDF library and returns 0.
int init_velquarin_mcp_server(const std::string& zoteroDataDir);
