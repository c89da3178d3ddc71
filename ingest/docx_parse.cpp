#include "ingest/docx_parse.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>

#include "common/zip_reader.h"
#include "ingest/office_chunks.h"
#include "ingest/office_xml.h"

namespace {

constexpr const char* kBodyPart = "word/document.xml";

// What an open element is to the body walk. The root "w:document" and its
// first "w:body" lead to the body's paragraphs and tables; a table leads to
// its rows and a row to its cells; every element inside a paragraph or a
// cell is part of its text.
enum class Role : uint8_t {
  kIgnored,  // outside the body, or a body child that holds no text (sectPr)
  kDocument,
  kBody,
  kTable,
  kRow,
  kParagraph,       // a body paragraph: one piece
  kCell,            // a table cell: one piece
  kInside,          // any element inside a paragraph or cell
  kInnerParagraph,  // "w:p" inside a paragraph or cell (a cell's, a text box's)
  kRun,             // "w:r" inside a paragraph or cell
  kText,            // "w:t": its own character data is text
};

// The body's text in chunks of pieces: a paragraph's text with "\n\n", a
// table's cells one by one with " ". Inside a piece, the "w:t" texts are
// joined as they are (a word may be split over runs), and a tab, line break
// or carriage return of a run, or the start or end of a paragraph inside
// the piece, gives one blank between the words around it. All of it is
// taken from budget; once that is exceeded the walk is full.
class BodyText : public velq::XmlEvents {
 public:
  explicit BodyText(velq::TextBudget& budget) : budget_(budget) {}

  void start_element(std::string_view name) override {
    const Role parent = open_.empty() ? Role::kIgnored : open_.back();
    Role role = Role::kIgnored;
    if (open_.empty()) {
      if (name == "w:document") role = Role::kDocument;
    } else {
      switch (parent) {
        case Role::kIgnored:
          break;
        case Role::kDocument:
          if (name == "w:body" && !has_body_) role = Role::kBody, has_body_ = true;
          break;
        case Role::kBody:
          if (name == "w:p") role = Role::kParagraph;
          else if (name == "w:tbl") role = Role::kTable;
          break;
        case Role::kTable:
          if (name == "w:tr") role = Role::kRow;
          break;
        case Role::kRow:
          if (name == "w:tc") role = Role::kCell;
          break;
        case Role::kRun:
          if (name == "w:tab" || name == "w:br" || name == "w:cr") blank_ = true;
          [[fallthrough]];
        case Role::kParagraph:
        case Role::kCell:
        case Role::kInside:
        case Role::kInnerParagraph:
        case Role::kText:
          role = name == "w:t"   ? Role::kText
                 : name == "w:r" ? Role::kRun
                 : name == "w:p" ? Role::kInnerParagraph
                                 : Role::kInside;
          break;
      }
    }
    if (role == Role::kParagraph || role == Role::kCell) piece_.clear(), blank_ = false;
    if (role == Role::kInnerParagraph) blank_ = true;
    open_.push_back(role);
  }

  void end_element() override {
    const Role role = open_.back();
    open_.pop_back();
    if (role == Role::kInnerParagraph) {
      blank_ = true;
    } else if (role == Role::kParagraph) {
      if (!piece_.empty() && budget_.take(2)) {
        piece_ += "\n\n";
        chunks_.add(piece_);
      }
      piece_.clear();
    } else if (role == Role::kCell) {
      std::replace_if(piece_.begin(), piece_.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
      if (budget_.take(1)) {
        piece_ += ' ';  // an empty cell still adds its space
        chunks_.add(piece_);
      }
      piece_.clear();
    }
  }

  void characters(std::string_view text) override {
    if (open_.empty() || open_.back() != Role::kText || text.empty()) return;
    // The blank goes between words only: never first in a piece.
    if (blank_ && !piece_.empty()) {
      if (!budget_.take(1)) return;
      piece_ += ' ';
    }
    blank_ = false;
    if (budget_.take(text.size())) piece_ += text;
  }

  bool full() const override { return budget_.exceeded(); }

  bool has_body() const { return has_body_; }
  std::vector<std::string> take_chunks() { return chunks_.take(); }

 private:
  velq::TextBudget& budget_;
  velq::ChunkBuilder chunks_{velq::kOfficeChunkBytes, velq::ChunkFlush::kAtThreshold};
  std::vector<Role> open_;  // one per open element
  std::string piece_;
  bool blank_ = false;  // a tab, break or inner paragraph came after the piece's last text
  bool has_body_ = false;
};

}  // namespace

int parse_docx_file(const std::string& name, bool isPrivate, const std::string& path,
                    std::vector<std::string>& chunks, velq::FileOutcome* outcome) {
  if (outcome) *outcome = velq::FileOutcome::kFailed;
  velq::OfficeFile file = velq::open_office_file(path, isPrivate);
  if (file.known) {
    if (outcome) *outcome = velq::FileOutcome::kKnown;
    return 0;
  }
  if (!file.zip) {
    std::fprintf(stderr, "Can't open file: %s\n", path.c_str());
    return -1;
  }
  const std::string& fileKey = file.fileKey;
  std::optional<uint64_t> part = file.zip->find(kBodyPart);
  if (!part) {
    std::fprintf(stderr, "Can't find word/document.xml in the zip package\n");
    return -2;
  }
  std::vector<std::string> pages;
  {
    velq::TextBudget budget;
    BodyText body(budget);
    velq::OfficePartResult read = velq::parse_office_part(*file.zip, *part, velq::kMaxOfficePartBytes, body);
    file.zip.reset();
    if (read.status == velq::OfficePartStatus::kNotWellFormed) {
      std::fprintf(stderr, "XML parse failed: %s in %s: %s\n", kBodyPart, path.c_str(), read.why.c_str());
      return -3;
    }
    if (read.status != velq::OfficePartStatus::kOk) {
      std::fprintf(stderr, "Can't read %s in %s: %s\n", kBodyPart, path.c_str(),
                   velq::describe_failure(read, velq::kMaxOfficePartBytes).c_str());
      return -5;
    }
    if (!body.has_body()) return -4;
    pages = body.take_chunks();
  }
  const bool added = velq::index_office_chunks(fileKey, path, name, isPrivate, pages);
  if (outcome) *outcome = added ? velq::FileOutcome::kIndexed : velq::FileOutcome::kKnown;
  return 0;
}
