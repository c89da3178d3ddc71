#include "ingest/office_xml.h"

#include <cstring>

namespace {

// Calls visit for every element below root in document order, walking by
// parent and sibling links instead of recursion.
template <class Visit>
void for_each_element_below(const pugi::xml_node& root, Visit visit) {
  pugi::xml_node cur = root.first_child();
  while (cur) {
    if (cur.type() == pugi::node_element) visit(cur);
    if (cur.first_child()) {
      cur = cur.first_child();
      continue;
    }
    while (cur != root && !cur.next_sibling()) cur = cur.parent();
    if (cur == root) break;
    cur = cur.next_sibling();
  }
}

bool named(const pugi::xml_node& node, const char* name) { return std::strcmp(node.name(), name) == 0; }

}  // namespace

namespace velq {

pugi::xml_parse_result parse_office_xml(std::string_view bytes, pugi::xml_document& doc) {
  return doc.load_buffer(bytes.data(), bytes.size(), pugi::parse_default | pugi::parse_ws_pcdata_single,
                         pugi::encoding_auto);
}

}  // namespace velq

std::string get_node_text(const pugi::xml_node& node) {
  std::string out;
  for_each_element_below(node, [&](const pugi::xml_node& e) {
    if (named(e, "w:t")) out += e.text().get();
  });
  return out;
}

std::string extract_xml_text(std::string_view bytes) {
  pugi::xml_document doc;
  if (!velq::parse_office_xml(bytes, doc)) return {};
  std::string out;
  for_each_element_below(doc, [&](const pugi::xml_node& e) {
    if (!named(e, "a:t") && !named(e, "c:t") && !named(e, "c:v")) return;
    const char* value = e.text().get();
    if (*value == '\0') return;
    out += value;
    out += ' ';
  });
  return out;
}
