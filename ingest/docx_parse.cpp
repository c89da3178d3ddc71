#include "ingest/docx_parse.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "common/zip_reader.h"
#include "ingest/office_chunks.h"
#include "ingest/office_xml.h"

namespace {

constexpr const char* kBodyPart = "word/document.xml";

bool named(const pugi::xml_node& node, const char* name) { return std::string_view(node.name()) == name; }

// The body's text pieces: a paragraph's text with its separator, a table's
// cells one by one. Other children (section properties, ...) hold no text.
std::vector<std::string> body_pieces(const pugi::xml_node& body) {
  std::vector<std::string> pieces;
  for (pugi::xml_node child : body.children()) {
    if (named(child, "w:p")) {
      std::string text = get_node_text(child);
      if (!text.empty()) pieces.push_back(std::move(text) + "\n\n");
    } else if (named(child, "w:tbl")) {
      for (pugi::xml_node row : child.children("w:tr")) {
        for (pugi::xml_node cell : row.children("w:tc")) {
          std::string text = get_node_text(cell);
          std::replace_if(text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
          pieces.push_back(std::move(text) + " ");  // an empty cell still adds its space
        }
      }
    }
  }
  return pieces;
}

const char* read_failure(velq::ZipReadStatus status) {
  return status == velq::ZipReadStatus::kTooLarge ? "larger than the limit" : "damaged data";
}

}  // namespace

int parse_docx_file(const std::string& name, bool isPrivate, const std::string& path,
                    std::vector<std::string>& chunks) {
  velq::OfficeFile file = velq::open_office_file(path);
  if (!file.zip) {
    std::fprintf(stderr, "Can't open file: %s\n", path.c_str());
    return -1;
  }
  std::unique_ptr<velq::ZipReader>& zip = file.zip;
  const std::string& fileKey = file.fileKey;
  std::optional<uint64_t> part = zip->find(kBodyPart);
  if (!part) {
    std::fprintf(stderr, "Can't find word/document.xml in the zip package\n");
    return -2;
  }
  velq::ZipEntryData xml = zip->read(*part, velq::kMaxOfficePartBytes);
  zip.reset();
  if (xml.status != velq::ZipReadStatus::kOk) {
    std::fprintf(stderr, "Can't read %s in %s: %s\n", kBodyPart, path.c_str(), read_failure(xml.status));
    return -5;
  }
  pugi::xml_document doc;
  pugi::xml_parse_result parsed = velq::parse_office_xml(xml.bytes, doc);
  if (!parsed) {
    std::fprintf(stderr, "XML parse failed: %s\n", parsed.description());
    return -3;
  }
  pugi::xml_node body = doc.child("w:document").child("w:body");
  if (!body) return -4;
  if (velq::office_file_indexed(fileKey, isPrivate)) return 0;
  std::vector<std::string> pages =
      velq::chunk_pieces(body_pieces(body), velq::kOfficeChunkBytes, velq::ChunkFlush::kAtThreshold);
  velq::index_office_chunks(fileKey, path, name, isPrivate, pages);
  return 0;
}
