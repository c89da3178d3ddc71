#pragma once
// A reference manager's storage folder for ingestion tests: item folders
// holding PDFs, a DOCX, a PPTX and a full-text cache file, each with text of
// its own (a marker the caller chooses) so that file keys never collide with
// another test's.

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace velq::test {

// The bytes of a DOCX whose body is one paragraph per text.
std::string docx_bytes(const std::vector<std::string>& paragraphs);
// The bytes of a PPTX with one slide holding the texts.
std::string pptx_bytes(const std::vector<std::string>& texts);

// Entity bombs: a DOCX whose body part, and a PPTX whose slides, each of
// about part_bytes, declare one internal entity of 290 bytes in a DOCTYPE and
// refer to it again and again. A 3-byte reference expands 97 times, just
// under the ratio at which expat's own guard stops a document, so a part of
// 4 MiB makes some 400 MB of text; the archives stay a few KB.
std::string docx_entity_bomb_bytes(size_t part_bytes);
std::string pptx_entity_bomb_bytes(size_t part_bytes, int slides);

struct StorageFixture {
  std::filesystem::path storage;            // <root>/storage
  std::vector<std::filesystem::path> pdfs;  // distinct PDFs, two pages each
  std::filesystem::path duplicate_pdf;      // a byte copy of pdfs[0] in another item
  std::filesystem::path docx, pptx, cache;  // cache: an item's .zotero-ft-cache
  std::string cache_key;                    // that item's storage key
};

// Writes <root>/storage (documents in "doc-NNNN" folders, the cache file in
// an item folder) with pdf_count PDFs ("<marker> pdf <i> page <n>"),
// the duplicate, one DOCX ("<marker> docx"), one PPTX ("<marker> pptx") and
// one cache file ("<marker> cache").
StorageFixture write_storage_fixture(const std::filesystem::path& root, const std::string& marker, int pdf_count);

}  // namespace velq::test
