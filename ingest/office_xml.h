#pragma once
// Text out of the XML parts of DOCX and PPTX files.
//
// A part is read as a stream of element events while it is inflated, so
// neither its bytes nor a tree of it are ever held: what stays in memory is
// the text taken out of it and one small entry per open element. Element
// names are the qualified names as written ("w:t"); the parser checks that a
// part is well-formed, detects its encoding and never loads anything from
// outside the part. A part with a DOCTYPE is refused where the declaration
// starts: Office Open XML never has one, and only a DOCTYPE declares the
// entities that let a few KB of markup expand into gigabytes of text.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/zip_reader.h"

namespace velq {

// What a parser reports, in document order.
class XmlEvents {
 public:
  virtual ~XmlEvents() = default;
  virtual void start_element(std::string_view name) = 0;
  virtual void end_element() = 0;
  // Character data (text and CDATA alike); one run may come in pieces.
  virtual void characters(std::string_view text) = 0;
  // Asked after every event: true stops the parse there, as the events hold
  // all the text they may.
  virtual bool full() const { return false; }
};

// How deep the elements of a part may nest. The parser keeps every open
// element, so a part that opens millions of them, closed or not, would take
// hundreds of MiB from a file of a few KB. Real documents stay far below:
// a text box in a cell of a table nested in a cell of another table is a
// few dozen levels deep.
inline constexpr int kMaxOfficeXmlDepth = 1000;

// The text that the parts of one file may give together, taken as it is
// collected. Real documents hold a few MiB of text; the cap is far above
// that and keeps a file of many parts, or markup that multiplies its text,
// from taking memory without end. Past it the file fails rather than being
// indexed cut short: an indexed file is never read again, so a cut one would
// stay incomplete without anyone being told.
inline constexpr uint64_t kMaxOfficeTextBytes = uint64_t{64} << 20;

class TextBudget {
 public:
  explicit TextBudget(uint64_t max_bytes = kMaxOfficeTextBytes) : left_(max_bytes) {}
  // Takes n bytes; false, and exceeded from then on, when fewer are left.
  bool take(uint64_t n) {
    if (exceeded_ || n > left_) return exceeded_ = true, false;
    left_ -= n;
    return true;
  }
  bool exceeded() const { return exceeded_; }

 private:
  uint64_t left_;
  bool exceeded_ = false;
};

// A push parser over one XML document: its bytes are fed in blocks of any
// size, events are reported as they are recognised.
class XmlStreamParser {
 public:
  explicit XmlStreamParser(XmlEvents& events);
  ~XmlStreamParser();
  XmlStreamParser(const XmlStreamParser&) = delete;
  XmlStreamParser& operator=(const XmlStreamParser&) = delete;

  enum class Failure {
    kNone,
    kNotWellFormed,  // error() says why
    kDoctype,        // the document has a DOCTYPE declaration
    kFull,           // the events asked to stop (XmlEvents::full)
    kTooDeep,        // an element opened past kMaxOfficeXmlDepth
  };

  // False once the bytes so far are not well-formed XML, or the parse was
  // stopped; later calls do nothing and return false.
  bool feed(std::string_view bytes);
  // The end of the document; false when it is not a complete document.
  bool finish();
  Failure failure() const;
  // Why the document is not well-formed, with line and column.
  const std::string& error() const { return error_; }

 private:
  bool parse(const char* data, size_t size, bool last);

  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::string error_;
};

enum class OfficePartStatus {
  kOk,
  kTooLarge,       // more than the cap, declared or inflated
  kReadFailed,     // the entry cannot be opened, or its data is damaged
  kNotWellFormed,  // not well-formed XML: why says where
  kDoctype,        // it has a DOCTYPE declaration
  kTextTooLarge,   // its events' text budget ran out
  kTooDeep,        // its elements nest deeper than kMaxOfficeXmlDepth
};

struct OfficePartResult {
  OfficePartStatus status = OfficePartStatus::kOk;
  std::string why;     // the parser's description when kNotWellFormed
  uint64_t bytes = 0;  // bytes inflated (all of the part when kOk)
};

// Inflates entry index of zip straight into a parser that reports to
// events, at most max_bytes of it. Events reported before a failure belong
// to a part that does not count: callers drop what they took from it.
OfficePartResult parse_office_part(const ZipReader& zip, uint64_t index, uint64_t max_bytes, XmlEvents& events);

// Why a part was refused, for a log line: "larger than the limit of <n>
// MiB" (limit in bytes), "damaged data", the DOCTYPE, "the file's text is
// larger than the limit of <n> MiB" (kMaxOfficeTextBytes), "its elements
// nest deeper than <n> levels" (kMaxOfficeXmlDepth) or the parser's
// description.
std::string describe_failure(const OfficePartResult& result, uint64_t limit);

// The same over bytes already in memory.
OfficePartResult parse_office_xml(std::string_view bytes, XmlEvents& events);

// The text of a slide, notes page or chart part: the values of its "a:t",
// "c:t" and "c:v" elements in document order, each non-empty one followed by
// one space, so that no two words of a slide run together. The value of an
// element is its own character data, not that of elements inside it.
// What it collects, blanks included, is taken from budget; once that is
// exceeded it is full and takes nothing more.
class SlideText : public XmlEvents {
 public:
  explicit SlideText(TextBudget& budget) : budget_(budget) {}
  void start_element(std::string_view name) override;
  void end_element() override;
  void characters(std::string_view text) override;
  bool full() const override { return budget_.exceeded(); }

  std::string text;

 private:
  TextBudget& budget_;
  std::vector<bool> open_is_value_;  // one per open element
  std::string value_;
};

}  // namespace velq

// The text of one slide, notes page or chart part (SlideText); empty when
// the bytes are not well-formed XML, have a DOCTYPE, nest deeper than
// kMaxOfficeXmlDepth or give more text than kMaxOfficeTextBytes.
std::string extract_xml_text(std::string_view bytes);
