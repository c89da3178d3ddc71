#pragma once
// Text out of the XML parts of DOCX and PPTX files.
//
// Parts are parsed keeping whitespace-only text runs: in
// <w:t>Hello</w:t><w:t> </w:t><w:t>world</w:t> the middle run is the space
// between two words. Element walks are iterative, so a deeply nested part
// cannot exhaust the stack.

#include <pugixml.hpp>
#include <string>
#include <string_view>

namespace velq {

// Parses one XML part (encoding detected from the bytes) into doc.
pugi::xml_parse_result parse_office_xml(std::string_view bytes, pugi::xml_document& doc);

}  // namespace velq

// The text values of the "w:t" elements below node (not node itself), in
// document order, joined without separator. The text value of an element is
// its first text or CDATA child, empty when it has none.
std::string get_node_text(const pugi::xml_node& node);

// The text values of the "a:t", "c:t" and "c:v" elements of one part, in
// document order, each non-empty one followed by one space; empty when the
// bytes are not well-formed XML.
std::string extract_xml_text(std::string_view bytes);
