#pragma once
// Indexing a presentation: the text of its slides, notes and charts, in
// archive order, in chunks (office_chunks.h).

#include <string>
#include <string_view>
#include <vector>

#include "ingest/file_indexing.h"

// Indexes the PPTX at path into the private or the library index, once per
// file (its SHA-256 is the file key). name is the file name without its
// extension. Each text part contributes its text followed by "\n"; a part
// that is not well-formed XML, or whose data is damaged, contributes
// nothing ("Can't read <part> in <path>: <why>; the other parts are
// indexed"). Returns 0 when indexed (a presentation without text is
// recorded with no page) or already indexed; -1 when the archive cannot be
// opened ("Can not open file: <path>"); -2 when a text part, or all of them
// together, exceed kMaxOfficePartBytes / kMaxOfficeFileBytes, a text part
// has a DOCTYPE or nests deeper than kMaxOfficeXmlDepth, or the parts' text
// together exceeds kMaxOfficeTextBytes ("Can't read <part> in <path>:
// <why>"), and then nothing is recorded.
// chunks is left as it is.
// outcome, when given, tells indexed, known (nothing unpacked) and failed
// apart, which the return value does not.
int parse_pptx_file(const std::string& name, bool isPrivate, const std::string& path,
                    std::vector<std::string>& chunks, velq::FileOutcome* outcome = nullptr);

namespace velq {
// A slide, notes page or chart part: the name contains "ppt/slides/slide",
// "ppt/notesSlides/notesSlide" or "ppt/charts/chart" and what follows its
// last "." is exactly "xml".
bool is_pptx_text_part(std::string_view entryName);
}  // namespace velq
