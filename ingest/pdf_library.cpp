#include "ingest/pdf_library.h"

#include <poppler/cpp/poppler-global.h>

#include <cstdio>
#include <string>

std::mutex g_pdfium_mutex;

namespace {

// Poppler's complaints about damaged files are diagnostics, never protocol or
// service output: one line each on standard error.
void report_poppler_error(const std::string& message, void*) {
  std::string line = message;
  for (char& c : line)
    if (c == '\n' || c == '\r') c = ' ';
  std::fprintf(stderr, "[pdf] %s\n", line.c_str());
}

}  // namespace

void ensurePdfiumInitialized() {
  static std::once_flag once;
  std::call_once(once, [] { poppler::set_debug_error_function(&report_poppler_error, nullptr); });
}

int init_velquarin_mcp_server(const std::string& zoteroDataDir) {
  if (zoteroDataDir.empty()) return -1;
  ensurePdfiumInitialized();
  return 0;
}
