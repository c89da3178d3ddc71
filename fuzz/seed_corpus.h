#pragma once
// Small, deterministic sample segments and term dictionaries: the seed corpus
// of the fuzz targets, and fixtures of the loader tests (which check that
// every seed loads, so the corpus stays valid as the format evolves).

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/segment_bundle.h"
#include "textindex/in_memory_segment.h"
#include "textindex/sealed_segment.h"
#include "textindex/term_dictionary.h"
#include "textindex/text_codec.h"

namespace velq::fuzz {

// A page as the index stores it.
inline Document storedPage(int32_t metaId, int32_t pageNumber, const std::string& text) {
  Document page;
  page.id = metaId;
  page.pageNumber = pageNumber;
  page.storedText = TextCodec::compressText(text, page.codec);
  page.rawSize = static_cast<uint32_t>(text.size());
  return page;
}

inline DocumentMeta sampleMeta(int32_t id) {
  DocumentMeta meta;
  meta.id = id;
  meta.fileHash = "hash" + std::to_string(id);
  meta.key = "KEY" + std::to_string(id);
  meta.fileName = "paper " + std::to_string(id) + ".pdf";
  meta.totalPages = 2;
  meta.title = "A title";
  meta.creators = {"Jane Doe", "Li Wei"};
  meta.keywords = {"k1"};
  meta.tags = {"machine learning", "nlp"};
  meta.notes = {};
  meta.annotation = "note";
  meta.collections = {"My Papers"};
  meta.publisher = "Pub";
  meta.publishTime = "2020";
  meta.abstract = "Abstract text";
  meta.references = "Ref";
  return meta;
}

// Every page of writable as one sealed segment.
inline std::shared_ptr<SealedSegmentReader> sealWhole(InMemorySegmentReader& writable) {
  velq::DocumentMap documents;
  velq::MetaMap metas;
  velq::LengthMap lengths;
  velq::PostingMap postings;
  writable.extract_prefix(writable.pageCount(), documents, metas, lengths, postings);
  return SealedSegmentReader::fromInMemory(std::move(postings), std::move(documents),
                                           std::move(metas), std::move(lengths));
}

// `pages` pages with ids from firstPageId, two pages per file, every page
// holding term 0 at positions 0 and 2, term 1 + (page % 3) at position 1, and
// a text that is raw for short pages and zstd for every fifth page.
inline std::shared_ptr<SealedSegmentReader> sampleSegment(int32_t firstPageId, int32_t pages) {
  InMemorySegmentReader writable;
  for (int32_t i = 0; i < pages; ++i) {
    const int32_t pageId = firstPageId + i;
    const int32_t metaId = 100 + i / 2;
    std::string text = "page " + std::to_string(pageId);
    if (i % 5 == 4) text = std::string(400, 'x') + text;
    writable.addPosting(0, pageId, 0);
    writable.addPosting(1 + static_cast<uint32_t>(pageId % 3), pageId, 1);
    writable.addPosting(0, pageId, 2);
    writable.addPage(pageId, storedPage(metaId, i % 2 + 1, text), 3, sampleMeta(metaId));
  }
  return sealWhole(writable);
}

inline std::string termDictionaryBytes(const std::vector<std::vector<std::string>>& blocks) {
  std::ostringstream out(std::ios::binary);
  std::vector<std::string> all;
  for (const auto& block : blocks) {
    const uint64_t from = all.size();
    all.insert(all.end(), block.begin(), block.end());
    velq::writeTermDictionaryBlock(out, all, from, all.size());
  }
  return std::move(out).str();
}

// The seed segments as bundles: a tiny one, one with NewPFD columns and zstd
// pages, and an empty one. scratch is a folder the segments are written to.
inline std::vector<std::string> segmentSeeds(const std::filesystem::path& scratch) {
  std::vector<std::string> seeds;
  const std::pair<int32_t, int32_t> shapes[] = {{3, 2}, {10, 20}, {0, 0}};
  int n = 0;
  for (const auto& [first, pages] : shapes) {
    const std::filesystem::path dir = scratch / ("seed" + std::to_string(n++));
    if (!sampleSegment(first, pages)->write_to_directory(dir.string())) continue;
    seeds.push_back(bundleSegmentFolder(dir));
  }
  return seeds;
}

inline std::vector<std::string> termDictionarySeeds() {
  return {termDictionaryBytes({{"a", "text_a"}, {}, {"b", "text_b", "title_b"}}),
          termDictionaryBytes({{"x"}, {"x", "y"}}), termDictionaryBytes({})};
}

// Writes the corpus: <out>/segment/seed-N and <out>/term_dict/seed-N.
inline bool writeSeedCorpus(const std::filesystem::path& out, const std::filesystem::path& scratch) {
  std::error_code ec;
  std::filesystem::create_directories(out / "segment", ec);
  std::filesystem::create_directories(out / "term_dict", ec);
  auto write = [](const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(file);
  };
  bool ok = true;
  int n = 0;
  for (const std::string& seed : segmentSeeds(scratch))
    ok = write(out / "segment" / ("seed-" + std::to_string(n++)), seed) && ok;
  n = 0;
  for (const std::string& seed : termDictionarySeeds())
    ok = write(out / "term_dict" / ("seed-" + std::to_string(n++)), seed) && ok;
  return ok && n > 0;
}

}  // namespace velq::fuzz
