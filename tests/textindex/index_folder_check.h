#pragma once
// A strict check of an index directory at rest (no writer at work, every
// page sealed and written): the invariants the format and the index's
// durability rules promise, read straight from the files. Returns one line
// per violation; empty when the folder is sound.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "textindex/index_directory.h"
#include "textindex/index_format.h"
#include "textindex/open_segment.h"
#include "textindex/sealed_segment.h"
#include "textindex/term_dictionary.h"

namespace velq::test {

inline std::vector<std::string> indexFolderViolations(const std::string& dir) {
  namespace fmt = velq::index_format;
  std::vector<std::string> problems;
  fmt::IndexMetadata metadata;
  std::string magic;
  if (fmt::readIndexMetadata(dir, metadata, magic) != fmt::MetadataStatus::kOk)
    return {"index metadata not readable"};

  std::vector<std::string> terms;
  velq::TermIdMap termIds;
  std::ifstream termFile(fmt::termDictPath(dir), std::ios::binary);
  const velq::TermDictionaryReadResult dict = velq::readTermDictionary(termFile, terms, termIds);
  if (dict.tornTail) problems.push_back("term_dict has a torn tail");

  const auto openId = static_cast<int32_t>(metadata.openSegmentId);
  std::set<int32_t> listed;
  int32_t lastPage = -1;
  for (uint32_t raw : metadata.segmentIds) {
    if (raw == fmt::kUnwrittenSegmentId) {
      problems.push_back("an unwritten segment is listed");
      continue;
    }
    const auto id = static_cast<int32_t>(raw);
    if (!listed.insert(id).second) problems.push_back("segment " + std::to_string(id) + " listed twice");
    if (id == openId) problems.push_back("open id " + std::to_string(id) + " is also listed");
    const auto segment = SealedSegmentReader::load_from_directory(fmt::segmentDir(dir, id));
    if (!segment) {
      problems.push_back("listed segment " + std::to_string(id) + " does not load");
      continue;
    }
    if (segment->maxTermId() >= static_cast<int64_t>(terms.size()))
      problems.push_back("segment " + std::to_string(id) + " uses terms beyond term_dict");
    if (segment->pageCount() == 0) continue;
    if (segment->firstPageId() <= lastPage)
      problems.push_back("segment " + std::to_string(id) + " overlaps the segments before it");
    lastPage = segment->lastPageId();
  }
  if (lastPage >= metadata.nextPageId) problems.push_back("a page at or above the next page id");

  // Every page is sealed and written: an open folder, when present, holds no
  // page beyond the listed segments.
  if (std::filesystem::exists(fmt::segmentDir(dir, openId))) {
    const auto open = velq::readOpenSegment(fmt::segmentDir(dir, openId), lastPage);
    if (!open) problems.push_back("the open folder does not read");
    else if (!open->documents.empty()) problems.push_back("the open folder holds unsealed pages");
  }
  for (int32_t id : velq::segmentFolderIds(dir))
    if (listed.count(id) == 0 && id != openId)
      problems.push_back("folder " + std::to_string(id) + " is named by no metadata");
  if (std::filesystem::exists(fmt::tempPathFor(fmt::indexMetadataPath(dir))))
    problems.push_back("a staged metadata file is left behind");
  return problems;
}

}  // namespace velq::test
