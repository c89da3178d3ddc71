#pragma once
// Item metadata that the plug-in pushes for the reference manager's items,
// keyed by item key (the name of the folder that holds an item's files). The
// PDF indexers copy an entry's descriptive fields into the meta of a file of
// that item.

#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "textindex/document.h"

// Guards extraDocsMeta. Lock order: after g_pdfium_mutex and
// g_indexed_docs_mutex; never held while an index's writer lock is requested.
extern std::mutex g_extra_meta_mutex;
// Item key -> pushed metadata. REQUIRES: g_extra_meta_mutex for every access.
extern std::unordered_map<std::string, DocumentMeta> extraDocsMeta;

// Stores one extraDocsMeta entry per element of docs (the "docs" array of
// "/init"), in array order; a key pushed again replaces its entry whole.
// Each element is an object with the string members "key" (non-empty),
// "title" (kept apart: see pushed_item_title), "abstractNote" and "annotation", and the
// members "creators", "notes", "tags" and "collections", each an array of
// strings or null. An abstract of at most 99 bytes is replaced by the first
// 1024 bytes (cut at a character boundary) of the first page of the item's
// stored PDF under zoteroDataDir, when that page has text.
// docs of null stores nothing. Every element is checked before anything is
// stored: a malformed one throws velq::ParamError (or std::invalid_argument)
// naming its position, and nothing of the call is stored. The same as
// store_pushed_item_metadata followed by fill_short_abstracts on the
// calling thread.
void getExtraDocsMeta(const nlohmann::json& docs, const std::string& zoteroDataDir);

namespace velq {

// The short-abstract rule's bounds.
inline constexpr size_t kShortAbstractBytes = 99;
inline constexpr size_t kFirstPageAbstractBytes = 1024;

// A stored entry whose pushed abstract is short and whose item has a stored
// PDF that may give a better one.
struct ShortAbstract {
  std::string key;
  std::string pushed;   // the abstract as pushed
  std::string pdfPath;  // the item's first PDF
};

// The first-page text of a PDF when it is known without reading the PDF
// (read earlier in this run); nullopt otherwise.
using KnownFirstPage = std::function<std::optional<std::string>(const std::string& pdfPath)>;

// Checks and stores docs as getExtraDocsMeta does, but keeps every abstract
// as pushed; returns the short ones that a stored PDF may replace. Costs one
// folder listing per short abstract and reads no PDF, so it suits a request
// thread. Takes g_extra_meta_mutex only to store. A short abstract whose
// first page knownPage gives is stored with that page in its place, and is
// not returned: the push never shows, even for a moment, an abstract that a
// read already bettered (an item indexed meanwhile would keep it for good).
std::vector<ShortAbstract> store_pushed_item_metadata(const nlohmann::json& docs, const std::string& zoteroDataDir,
                                                      const KnownFirstPage& knownPage = {});

// Replaces each short abstract by the first 1024 bytes of its PDF's first
// page with text, unless that page has none or the entry no longer holds the
// pushed abstract (pushed again since, with another one). Parses the PDFs in
// this process (attachment_pdf_text, with its size bound); the PDF is read
// without g_extra_meta_mutex.
void fill_short_abstracts(const std::vector<ShortAbstract>& items);

// The same for one item whose first page with text was read elsewhere (an
// empty page changes nothing). Takes g_extra_meta_mutex.
void fill_short_abstract(const ShortAbstract& item, std::string firstPage);

// Copies the pushed abstract, annotation, creators, tags, notes and
// collections of meta.key into meta, when the plug-in pushed that item.
// Takes g_extra_meta_mutex.
void merge_pushed_item_metadata(DocumentMeta& meta);

// The title the plug-in pushed for the item, empty when none was. Only items
// indexed from their PDFs take it: their detected titles are guesses.
// Takes g_extra_meta_mutex.
std::string pushed_item_title(const std::string& key);

}  // namespace velq
