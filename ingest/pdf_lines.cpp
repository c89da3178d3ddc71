/*
 * Trims only spaces, tabs, carriage returns and line feeds from a line.
 */
#include "ingest/pdf_lines.h"

#include "platform/text_trim.h"

namespace velq {

std::string_view trim_line(std::string_view line) { return platform::trim_view(line, " \t\r\n"); }

}  // namespace velq
