// libFuzzer target: a segment folder (four files, see segment_bundle.h)
// loaded whole, offloaded and with its postings left on disk, then read
// through every getter. Any read out of bounds, leak or trap is a finding; a
// refused segment is a normal outcome, and so is a clear error from a column
// read on demand. Every way of loading must agree on whether the folder loads.

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "fuzz/segment_bundle.h"
#include "textindex/sealed_segment.h"

namespace {

namespace fs = std::filesystem;

// One folder per process under the temporary folder; libFuzzer ends the
// process without running exit handlers, so scripts/fuzz.sh points TMPDIR at
// a folder of its own and removes it afterwards.
const fs::path& scratchFolder() {
  static const fs::path dir = [] {
    fs::path path = fs::temp_directory_path() / ("velq-fuzz-segment-" + velq::fuzz::uniqueSuffix());
    fs::create_directories(path);
    return path;
  }();
  return dir;
}

void check(bool condition) {
  if (!condition) __builtin_trap();
}

void readEverything(const SealedSegmentReader& segment) {
  check(segment.firstPageId() <= segment.lastPageId() + 1);
  std::vector<int32_t> ids;
  segment.collectAllDocIds(ids);
  check(ids.size() == segment.pageCount());
  for (int32_t id : ids) {
    const Document* page = segment.getDocument(id);
    check(page != nullptr);
    (void)getDocText(page);
    (void)segment.getDocLength(id);
    if (const DocumentMeta* meta = segment.getDocumentMeta(page->id)) (void)meta->references.size();
  }
  std::vector<int32_t> positions;
  for (uint32_t termId : segment.termIds()) {
    const auto list = segment.getPostings(termId);
    check(list != nullptr);
    for (uint64_t i = 0; i < list->pageIds.size(); ++i) {
      check(segment.getDocument(list->pageIds[i]) != nullptr);
      list->decodeInto(i, positions);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fs::path& dir = scratchFolder();
  velq::fuzz::unbundleToFolder(std::string_view(reinterpret_cast<const char*>(data), size), dir);
  const auto whole = SealedSegmentReader::load_from_directory(dir.string());
  if (whole) readEverything(*whole);
  if (const auto segment = SealedSegmentReader::load_from_directory_offloaded(dir.string()))
    readEverything(*segment);
  const auto onDisk = SealedSegmentReader::open_from_directory(dir.string(), true);
  check((onDisk != nullptr) == (whole != nullptr));
  if (onDisk) {
    // The loader checked every column: reading them back cannot fail while
    // the files stay as they are.
    readEverything(*onDisk);
    check(onDisk->termIds() == whole->termIds());
  }
  return 0;
}
