#include "ingest/office_xml.h"

#include <expat.h>

#include <algorithm>
#include <climits>
#include <exception>

namespace velq {

struct XmlStreamParser::Impl {
  XML_Parser parser = nullptr;
  XmlEvents* events = nullptr;
  bool failed = false;
  Failure failure = Failure::kNone;
  int depth = 0;  // elements open
  // An exception must not unwind through the C parser: it is kept, the
  // parser is stopped, and it is thrown again once the parser has returned.
  std::exception_ptr thrown;

  template <class Call>
  static void guarded(void* data, Call call) {
    Impl* self = static_cast<Impl*>(data);
    try {
      call(*self->events);
      if (self->events->full()) self->stop(Failure::kFull);
    } catch (...) {
      self->thrown = std::current_exception();
      XML_StopParser(self->parser, XML_FALSE);
    }
  }
  // Stops the parser once the current event is handled; the first reason
  // given is the one reported.
  void stop(Failure why) {
    if (failure == Failure::kNone) failure = why, XML_StopParser(parser, XML_FALSE);
  }
  static void XMLCALL on_doctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    static_cast<Impl*>(data)->stop(Failure::kDoctype);
  }
  static void XMLCALL on_start(void* data, const XML_Char* name, const XML_Char**) {
    Impl* self = static_cast<Impl*>(data);
    // The events never see the element past the limit, so their own stacks
    // of open elements are bounded as the parser's is.
    if (++self->depth > kMaxOfficeXmlDepth) return self->stop(Failure::kTooDeep);
    guarded(data, [&](XmlEvents& events) { events.start_element(name); });
  }
  static void XMLCALL on_end(void* data, const XML_Char*) {
    --static_cast<Impl*>(data)->depth;
    guarded(data, [](XmlEvents& events) { events.end_element(); });
  }
  static void XMLCALL on_characters(void* data, const XML_Char* text, int length) {
    guarded(data, [&](XmlEvents& events) { events.characters(std::string_view(text, static_cast<size_t>(length))); });
  }
};

XmlStreamParser::XmlStreamParser(XmlEvents& events) : impl_(std::make_unique<Impl>()) {
  impl_->events = &events;
  // Qualified names as written, no namespace processing: parts are matched
  // by their conventional prefixes. Expat loads no external entity unless a
  // handler is set; its own bound on the expansion of internal ones lets a
  // part of a few MiB expand almost a hundredfold, so the DOCTYPE that would
  // declare them stops the parse before any is declared.
  impl_->parser = XML_ParserCreate(nullptr);
  if (impl_->parser == nullptr) {
    impl_->failed = true;
    error_ = "out of memory";
    return;
  }
  XML_SetUserData(impl_->parser, impl_.get());
  XML_SetElementHandler(impl_->parser, &Impl::on_start, &Impl::on_end);
  XML_SetCharacterDataHandler(impl_->parser, &Impl::on_characters);
  XML_SetStartDoctypeDeclHandler(impl_->parser, &Impl::on_doctype);
}

XmlStreamParser::~XmlStreamParser() {
  if (impl_->parser != nullptr) XML_ParserFree(impl_->parser);
}

bool XmlStreamParser::parse(const char* data, size_t size, bool last) {
  if (impl_->failed) return false;
  do {
    const int n = static_cast<int>(std::min<size_t>(size, INT_MAX));
    const XML_Status status = XML_Parse(impl_->parser, data, n, last && n == static_cast<int>(size));
    if (impl_->thrown) {
      impl_->failed = true;
      error_ = "stopped by an error";
      std::rethrow_exception(impl_->thrown);
    }
    if (status != XML_STATUS_OK) {
      impl_->failed = true;
      if (impl_->failure != Failure::kNone) return false;
      impl_->failure = Failure::kNotWellFormed;
      error_ = std::string(XML_ErrorString(XML_GetErrorCode(impl_->parser))) + " at line " +
               std::to_string(XML_GetCurrentLineNumber(impl_->parser)) + ", column " +
               std::to_string(XML_GetCurrentColumnNumber(impl_->parser));
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  } while (size > 0);
  return true;
}

bool XmlStreamParser::feed(std::string_view bytes) { return parse(bytes.data(), bytes.size(), false); }

bool XmlStreamParser::finish() { return parse(nullptr, 0, true); }

XmlStreamParser::Failure XmlStreamParser::failure() const { return impl_->failure; }

namespace {

// The status of a part whose parser failed.
OfficePartStatus failed_status(const XmlStreamParser& parser) {
  switch (parser.failure()) {
    case XmlStreamParser::Failure::kDoctype:
      return OfficePartStatus::kDoctype;
    case XmlStreamParser::Failure::kFull:
      return OfficePartStatus::kTextTooLarge;
    case XmlStreamParser::Failure::kTooDeep:
      return OfficePartStatus::kTooDeep;
    case XmlStreamParser::Failure::kNone:
    case XmlStreamParser::Failure::kNotWellFormed:
      break;
  }
  return OfficePartStatus::kNotWellFormed;
}

}  // namespace

OfficePartResult parse_office_part(const ZipReader& zip, uint64_t index, uint64_t max_bytes, XmlEvents& events) {
  OfficePartResult result;
  XmlStreamParser parser(events);
  ZipReadStatus read = zip.read_blocks(index, max_bytes, [&](std::string_view block) {
    result.bytes += block.size();
    return parser.feed(block);
  });
  switch (read) {
    case ZipReadStatus::kTooLarge:
      result.status = OfficePartStatus::kTooLarge;
      return result;
    case ZipReadStatus::kReadFailed:
      result.status = OfficePartStatus::kReadFailed;
      return result;
    case ZipReadStatus::kOk:
    case ZipReadStatus::kStopped:
      break;
  }
  if (read == ZipReadStatus::kStopped || !parser.finish()) {
    result.status = failed_status(parser);
    result.why = parser.error();
  }
  return result;
}

std::string describe_failure(const OfficePartResult& result, uint64_t limit) {
  switch (result.status) {
    case OfficePartStatus::kOk:
      return {};
    case OfficePartStatus::kTooLarge:
      return "larger than the limit of " + std::to_string(limit >> 20) + " MiB";
    case OfficePartStatus::kReadFailed:
      return "damaged data";
    case OfficePartStatus::kNotWellFormed:
      return result.why;
    case OfficePartStatus::kDoctype:
      return "it has a DOCTYPE declaration, which office documents never carry";
    case OfficePartStatus::kTextTooLarge:
      return "the file's text is larger than the limit of " + std::to_string(kMaxOfficeTextBytes >> 20) + " MiB";
    case OfficePartStatus::kTooDeep:
      return "its elements nest deeper than " + std::to_string(kMaxOfficeXmlDepth) + " levels";
  }
  return {};
}

OfficePartResult parse_office_xml(std::string_view bytes, XmlEvents& events) {
  OfficePartResult result;
  result.bytes = bytes.size();
  XmlStreamParser parser(events);
  if (!parser.feed(bytes) || !parser.finish()) {
    result.status = failed_status(parser);
    result.why = parser.error();
  }
  return result;
}

void SlideText::start_element(std::string_view name) {
  const bool value = name == "a:t" || name == "c:t" || name == "c:v";
  if (value) value_.clear();
  open_is_value_.push_back(value);
}

void SlideText::end_element() {
  const bool value = !open_is_value_.empty() && open_is_value_.back();
  if (!open_is_value_.empty()) open_is_value_.pop_back();
  if (!value || value_.empty() || !budget_.take(1)) return;
  text += value_;
  text += ' ';
  value_.clear();
}

void SlideText::characters(std::string_view chars) {
  if (!open_is_value_.empty() && open_is_value_.back() && budget_.take(chars.size())) value_ += chars;
}

}  // namespace velq

std::string extract_xml_text(std::string_view bytes) {
  velq::TextBudget budget;
  velq::SlideText slide(budget);
  if (velq::parse_office_xml(bytes, slide).status != velq::OfficePartStatus::kOk) return {};
  return std::move(slide.text);
}
