/*
 * Builds DOCX, PPTX and entity-bomb archives as byte strings, and lays out a storage tree of
 * generated PDFs, a byte copy of the first PDF, one DOCX, one PPTX and a cache file. Every archive
 * is written as a real ZIP in a scratch folder and read back, because write_zip only writes to a
 * path. One counter numbers the folders, so no two documents share one, and the cache file's
 * folder takes the next number in item-key form.
 */
#include "support/storage_fixture.h"

#include <cstdio>

#include "support/pdf_writer.h"
#include "support/temp_dir.h"
#include "support/zip_writer.h"

namespace velq::test {
namespace {

// XML declaration put in front of every generated part.
const char* kXmlHead = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>";

std::string zip_bytes(const std::vector<ZipEntry>& entries) {
  // The scratch folder and the archive in it are removed when the function returns; only the
  // returned bytes remain.
  TempDir dir;
  write_zip(dir / "x.zip", entries);
  return read_file(dir / "x.zip");
}

// Documents lie in folders that are not item folders (an item folder's own
// PDF is the item's, which only its cache file indexes); the cache file lies
// in one.
std::string folder(int i) {
  // Sixteen bytes hold "doc-", any int (at most 11 characters) and the terminator; folder(3) gives
  // "doc-0003".
  char name[16];
  std::snprintf(name, sizeof name, "doc-%04d", i);
  return name;
}

std::string item_key(int i) {
  char name[16];
  // Same padding as folder: item_key(6) gives "ITEM0006".
  std::snprintf(name, sizeof name, "ITEM%04d", i);
  return name;
}

// A DOCTYPE naming root that declares the entity "e", then the root's start
// tag, text_open, references to "e" until the part holds about part_bytes,
// text_close and the root's end tag.
std::string entity_bomb_xml(const std::string& root, const std::string& root_attributes, const std::string& text_open,
                            const std::string& text_close, size_t part_bytes) {
  // The value is "bombword " repeated and cut to exactly 290 bytes, so the expansion ratio does
  // not depend on the word.
  std::string value;
  while (value.size() < 290) value += "bombword ";
  value.resize(290);
  std::string xml = std::string(kXmlHead) + "<!DOCTYPE " + root + " [<!ENTITY e \"" + value + "\">]><" + root + " " +
                    root_attributes + ">" + text_open;
  // References are appended one at a time below, so the buffer is reserved once up front.
  xml.reserve(part_bytes + 256);
  while (xml.size() < part_bytes) xml += "&e;";
  // References stop as soon as the size reaches part_bytes, so the text before the closing tags
  // overshoots it by at most 2 bytes; a part_bytes below the header's length gets no references at
  // all.
  return xml + text_close + "</" + root + ">";
}

}  // namespace

std::string docx_entity_bomb_bytes(size_t part_bytes) {
  // The archive holds only a content-types stub and the body part.
  return zip_bytes({{"[Content_Types].xml", "<Types/>"},
                    {"word/document.xml",
                     entity_bomb_xml("w:document",
                                     "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"",
                                     "<w:body><w:p><w:r><w:t>", "</w:t></w:r></w:p></w:body>", part_bytes)}});
}

std::string pptx_entity_bomb_bytes(size_t part_bytes, int slides) {
  // One slide text is built once and copied into every slide entry, so all slides are identical.
  const std::string slide = entity_bomb_xml(
      "p:sld",
      "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
      "xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\"",
      "<p:cSld><p:spTree><p:sp><p:txBody><a:p><a:r><a:t>", "</a:t></a:r></a:p></p:txBody></p:sp></p:spTree></p:cSld>",
      part_bytes);
  std::vector<ZipEntry> entries = {{"[Content_Types].xml", "<Types/>"}};
  // Slides are numbered from 1: slides = 3 gives slide1.xml to slide3.xml, and slides <= 0 leaves
  // only the content-types entry.
  for (int i = 1; i <= slides; ++i) entries.push_back({"ppt/slides/slide" + std::to_string(i) + ".xml", slide});
  return zip_bytes(entries);
}

std::string docx_bytes(const std::vector<std::string>& paragraphs) {
  std::string body;
  // Texts go into the XML as given, without escaping.
  for (const auto& p : paragraphs) body += "<w:p><w:r><w:t xml:space=\"preserve\">" + p + "</w:t></w:r></w:p>";
  return zip_bytes({{"[Content_Types].xml", "<Types/>"},
                    {"word/document.xml",
                     std::string(kXmlHead) +
                         "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
                         "<w:body>" +
                         body + "</w:body></w:document>"}});
}

std::string pptx_bytes(const std::vector<std::string>& texts) {
  std::string shapes;
  // All texts become shapes on the single slide1.xml.
  for (const auto& t : texts) shapes += "<p:sp><p:txBody><a:p><a:r><a:t>" + t + "</a:t></a:r></a:p></p:txBody></p:sp>";
  return zip_bytes({{"[Content_Types].xml", "<Types/>"},
                    {"ppt/slides/slide1.xml",
                     std::string(kXmlHead) +
                         "<p:sld xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
                         "xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\"><p:cSld><p:spTree>" +
                         shapes + "</p:spTree></p:cSld></p:sld>"}});
}

StorageFixture write_storage_fixture(const std::filesystem::path& root, const std::string& marker, int pdf_count) {
  StorageFixture f;
  f.storage = root / "storage";
  // With pdf_count = 2 the PDFs go in doc-0001 and doc-0002, the copy in doc-0003, the DOCX in
  // doc-0004, the PPTX in doc-0005 and the cache file in ITEM0006.
  int next = 1;
  for (int i = 0; i < pdf_count; ++i) {
    // The index in the page text makes each PDF's bytes differ from the others.
    std::string id = marker + " pdf " + std::to_string(i);
    auto path = f.storage / folder(next++) / ("paper" + std::to_string(i) + ".pdf");
    write_file(path, build_pdf_of_pages({{id + " page 1"}, {id + " page 2"}}));
    f.pdfs.push_back(path);
  }
  // With pdf_count = 0 no duplicate is written and duplicate_pdf stays an empty path.
  if (!f.pdfs.empty()) {
    f.duplicate_pdf = f.storage / folder(next++) / "copy.pdf";
    // The copy is read back from the written file, so it is byte-identical to pdfs[0].
    write_file(f.duplicate_pdf, read_file(f.pdfs[0]));
  }
  f.docx = f.storage / folder(next++) / "notes.docx";
  write_file(f.docx, docx_bytes({marker + " docx"}));
  f.pptx = f.storage / folder(next++) / "talk.pptx";
  write_file(f.pptx, pptx_bytes({marker + " pptx"}));
  f.cache_key = item_key(next++);
  // The cache file's folder is named by the key itself, unlike the doc-NNNN folders.
  f.cache = f.storage / f.cache_key / ".zotero-ft-cache";
  write_file(f.cache, marker + " cache\nthe full text of a cached item");
  return f;
}

}  // namespace velq::test
