/*
 * Reads a PowerPoint zip: it picks the slide, notes and chart XML parts by entry name and parses
 * each under a per-part cap and a shrinking per-file byte budget. Text of the good parts goes to a
 * ChunkBuilder, and the chunks are indexed only after every part has been read. It returns 0 when
 * the file is indexed or known, -1 when the file cannot be opened, and -2 when a part fails beyond
 * recovery.
 */
#include "ingest/pptx_parse.h"

#include <algorithm>
#include <cstdio>

#include "common/zip_reader.h"
#include "ingest/office_chunks.h"
#include "ingest/office_xml.h"

namespace velq {

bool is_pptx_text_part(std::string_view entryName) {
  // The name may match anywhere: "ppt/slides/slide3.xml" qualifies, while a name ending in ".rels"
  // fails the extension test.
  const bool textPart = entryName.find("ppt/slides/slide") != std::string_view::npos ||
                        entryName.find("ppt/notesSlides/notesSlide") != std::string_view::npos ||
                        entryName.find("ppt/charts/chart") != std::string_view::npos;
  size_t dot = entryName.rfind('.');
  // A name with no dot is compared whole against "xml".
  std::string_view ext = dot == std::string_view::npos ? entryName : entryName.substr(dot + 1);
  return textPart && ext == "xml";
}

}  // namespace velq

int parse_pptx_file(const std::string& name, bool isPrivate, const std::string& path,
                    std::vector<std::string>& chunks, velq::FileOutcome* outcome) {
  // The outcome starts as kFailed, so both error returns report failure.
  if (outcome) *outcome = velq::FileOutcome::kFailed;
  velq::OfficeFile file = velq::open_office_file(path, isPrivate);
  if (file.known) {
    if (outcome) *outcome = velq::FileOutcome::kKnown;
    return 0;
  }
  if (!file.zip) {
    std::fprintf(stderr, "Can not open file: %s\n", path.c_str());
    return -1;
  }
  std::unique_ptr<velq::ZipReader>& zip = file.zip;
  const std::string& fileKey = file.fileKey;

  // Every part is read before the file is claimed: a file that fails here is
  // left for a later attempt, never recorded half indexed.
  velq::ChunkBuilder chunker(velq::kOfficeChunkBytes, velq::ChunkFlush::kPastThreshold);
  uint64_t budget = velq::kMaxOfficeFileBytes;
  velq::TextBudget text;
  const uint64_t entries = zip->entry_count();
  for (uint64_t i = 0; i < entries; ++i) {
    const std::string part = zip->entry_name(i);
    if (!velq::is_pptx_text_part(part)) continue;
    // When the remaining file budget is below the part cap, a kTooLarge means the parts together
    // went over, which is what whole_file reports below.
    const uint64_t limit = std::min(velq::kMaxOfficePartBytes, budget);
    velq::SlideText slide(text);
    velq::OfficePartResult read = velq::parse_office_part(*zip, i, limit, slide);
    // The part's line feed comes out of the file's text too.
    if (read.status == velq::OfficePartStatus::kOk && !slide.text.empty() && !text.take(1))
      read.status = velq::OfficePartStatus::kTextTooLarge;
    switch (read.status) {
      case velq::OfficePartStatus::kTooLarge: {
        const bool whole_file = limit < velq::kMaxOfficePartBytes;
        std::fprintf(stderr, "Can't read %s in %s: %s%s\n", part.c_str(), path.c_str(),
                     whole_file ? "the file's text parts together are " : "",
                     velq::describe_failure(read, whole_file ? velq::kMaxOfficeFileBytes : limit).c_str());
        return -2;
      }
      case velq::OfficePartStatus::kDoctype:
      case velq::OfficePartStatus::kTextTooLarge:
      case velq::OfficePartStatus::kTooDeep:
        std::fprintf(stderr, "Can't read %s in %s: %s\n", part.c_str(), path.c_str(),
                     velq::describe_failure(read, limit).c_str());
        return -2;
      // A damaged or not well-formed part gives no text; the others count.
      case velq::OfficePartStatus::kReadFailed:
      case velq::OfficePartStatus::kNotWellFormed:
        std::fprintf(stderr, "Can't read %s in %s: %s; the other parts are indexed\n", part.c_str(), path.c_str(),
                     velq::describe_failure(read, limit).c_str());
        break;
      case velq::OfficePartStatus::kOk:
        // The newline separates parts in the chunks and was charged to the text budget above.
        if (!slide.text.empty()) chunker.add(slide.text += '\n');
        break;
    }
    // Bytes of failed parts are charged as well, so damaged parts still use up the file budget.
    budget -= read.bytes;
  }
  // The zip is closed before indexing, which does not need it.
  zip.reset();
  std::vector<std::string> pages = chunker.take();
  const bool added = velq::index_office_chunks(fileKey, path, name, isPrivate, pages);
  // When index_office_chunks adds nothing, the file counts as already known.
  if (outcome) *outcome = added ? velq::FileOutcome::kIndexed : velq::FileOutcome::kKnown;
  return 0;
}
