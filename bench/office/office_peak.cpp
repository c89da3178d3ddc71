// Peak memory of indexing one Word document whose body part is large, the
// way the documents consumer's office thread does it (parse_docx_file, in
// this process).
//
//   velq_office_bench make FILE.docx MIB   writes a DOCX whose word/document.xml
//                                           holds MIB MiB of short paragraphs
//   velq_office_bench parse FILE.docx      indexes it and prints the result, the
//                                           resident peak before and after, and
//                                           the time taken
//
// Making and parsing are separate runs so that the made part's bytes never
// count towards the parse's peak.

#include <zip.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "ingest/docx_parse.h"

namespace {

// VmHWM of this process, in KiB.
long peak_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

// Ordinary body text: runs of words, a tab between two of them, the kind of
// part a long thesis or a generated report has, only more of it.
std::string document_xml(size_t mib) {
  const std::string head =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
      "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>";
  const std::string para =
      "<w:p><w:pPr><w:pStyle w:val=\"Normal\"/></w:pPr><w:r><w:rPr><w:b/></w:rPr><w:t>Section</w:t></w:r>"
      "<w:r><w:tab/><w:t xml:space=\"preserve\">Sparse routing for small language models keeps </w:t></w:r>"
      "<w:r><w:t>every expert busy.</w:t></w:r></w:p>";
  const std::string tail = "<w:sectPr/></w:body></w:document>";
  std::string xml;
  xml.reserve(mib * (size_t{1} << 20) + para.size() + tail.size());
  xml += head;
  while (xml.size() < mib * (size_t{1} << 20)) xml += para;
  return xml + tail;
}

int make(const char* path, size_t mib) {
  std::string xml = document_xml(mib);
  int error = 0;
  zip_t* archive = zip_open(path, ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (archive == nullptr) return std::fprintf(stderr, "cannot create %s\n", path), 1;
  const std::string types = "<Types/>";
  zip_source_t* t = zip_source_buffer(archive, types.data(), types.size(), 0);
  zip_source_t* d = zip_source_buffer(archive, xml.data(), xml.size(), 0);
  if (!t || !d || zip_file_add(archive, "[Content_Types].xml", t, 0) < 0 ||
      zip_file_add(archive, "word/document.xml", d, 0) < 0 || zip_close(archive) != 0)
    return std::fprintf(stderr, "cannot write %s\n", path), 1;
  std::printf("%s: word/document.xml of %zu bytes\n", path, xml.size());
  return 0;
}

int parse(const char* path) {
  long before = peak_kib();
  auto start = std::chrono::steady_clock::now();
  std::vector<std::string> chunks;
  int result = parse_docx_file("bench", false, path, chunks);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("parse_docx_file: %d, peak before %ld KiB, peak after %ld KiB, %.2f s\n", result, before, peak_kib(),
              seconds);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "make") return make(argv[2], std::strtoul(argv[3], nullptr, 10));
  if (argc == 3 && std::string(argv[1]) == "parse") return parse(argv[2]);
  std::fprintf(stderr, "usage: %s make FILE.docx MIB | parse FILE.docx\n", argv[0]);
  return 2;
}
