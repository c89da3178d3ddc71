// Peak memory of indexing one Word document whose body part is large, or
// one office file whose XML nests deep, the way the documents consumer's
// office thread does it (parse_docx_file or parse_pptx_file, in this
// process).
//
//   velq_office_bench make FILE.docx MIB   writes a DOCX whose word/document.xml
//                                           holds MIB MiB of short paragraphs
//   velq_office_bench deep FILE.docx MIB   writes a DOCX whose body opens MIB MiB
//                                           of runs and never closes them
//   velq_office_bench deep FILE.pptx MIB   writes a PPTX whose slide opens MIB
//                                           MiB of paragraphs, likewise
//   velq_office_bench parse FILE           indexes it and prints the result, the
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
#include "ingest/pptx_parse.h"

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

// Markup that never reaches its text: elements opened by the million and
// never closed, as a hostile or broken generator would write them.
std::string deep_xml(size_t mib, bool docx) {
  const char* decl = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>";
  std::string xml = std::string(decl) +
                    (docx ? "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
                            "<w:body><w:p>"
                          : "<p:sld xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
                            "xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\">"
                            "<p:cSld><p:spTree><p:sp><p:txBody>");
  const std::string open = docx ? "<w:r>" : "<a:p>";
  const size_t bytes = mib * (size_t{1} << 20);
  xml.reserve(bytes + open.size());
  while (xml.size() < bytes) xml += open;
  return xml;
}

int write(const char* path, const char* part, const std::string& xml) {
  int error = 0;
  zip_t* archive = zip_open(path, ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (archive == nullptr) return std::fprintf(stderr, "cannot create %s\n", path), 1;
  const std::string types = "<Types/>";
  zip_source_t* t = zip_source_buffer(archive, types.data(), types.size(), 0);
  zip_source_t* d = zip_source_buffer(archive, xml.data(), xml.size(), 0);
  if (!t || !d || zip_file_add(archive, "[Content_Types].xml", t, 0) < 0 || zip_file_add(archive, part, d, 0) < 0 ||
      zip_close(archive) != 0)
    return std::fprintf(stderr, "cannot write %s\n", path), 1;
  std::printf("%s: %s of %zu bytes\n", path, part, xml.size());
  return 0;
}

bool is_pptx(const std::string& path) { return path.ends_with(".pptx"); }

int parse(const char* path) {
  long before = peak_kib();
  auto start = std::chrono::steady_clock::now();
  std::vector<std::string> chunks;
  const bool pptx = is_pptx(path);
  int result = pptx ? parse_pptx_file("bench", false, path, chunks) : parse_docx_file("bench", false, path, chunks);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%s: %d, peak before %ld KiB, peak after %ld KiB, %.2f s\n", pptx ? "parse_pptx_file" : "parse_docx_file",
              result, before, peak_kib(), seconds);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "make")
    return write(argv[2], "word/document.xml", document_xml(std::strtoul(argv[3], nullptr, 10)));
  if (argc == 4 && std::string(argv[1]) == "deep") {
    const bool pptx = is_pptx(argv[2]);
    return write(argv[2], pptx ? "ppt/slides/slide1.xml" : "word/document.xml",
                 deep_xml(std::strtoul(argv[3], nullptr, 10), !pptx));
  }
  if (argc == 3 && std::string(argv[1]) == "parse") return parse(argv[2]);
  std::fprintf(stderr, "usage: %s make FILE.docx MIB | deep FILE.docx|FILE.pptx MIB | parse FILE\n", argv[0]);
  return 2;
}
