/*
 * Answers the notes and annotations of one item from its group item or library record. Each method
 * reads the request first and looks up the item only for group and library sources, so an unknown
 * id fails there. A vault source is never looked up and gets an empty list. Results are built from
 * fixed-shape objects whose missing parts stay null or empty.
 */
#include "rpc/note_methods.h"

#include <string>

#include "rpc/item_fields.h"
#include "rpc/item_lookup.h"

namespace quillmere_rpc {
namespace {

// position is the index in the stored array, so ids stay the same whichever elements are skipped.
nlohmann::json note_object(const std::string& itemId, size_t position, const std::string& text) {
  return {{"dateAdded", nullptr},
          {"html", text},
          {"id", itemId + "::note:" + std::to_string(position)},
          {"tags", nlohmann::json::array()},
          {"text", text}};
}

nlohmann::json annotation_object(const std::string& itemId, const std::string& text) {
  return {{"color", nullptr},
          {"comment", nullptr},
          {"id", itemId + "::annotation"},
          {"page", nullptr},
          {"text", text},
          {"type", "highlight"}};
}

}  // namespace

nlohmann::json rpc_get_notes(const nlohmann::json& params) {
  const ItemRequest request = read_item_request(params);
  nlohmann::json notes = nlohmann::json::array();
  if (request.source.is_group) {
    const std::string html = string_or_empty(require_group_item(request), "noteHtml");
    // The group note always takes position 0, as a group item carries at most one note.
    if (!html.empty()) notes.push_back(note_object(request.id, 0, html));
  } else if (!request.source.vaultlike) {
    const nlohmann::json stored = record_array(require_library_record(request), "notes");
    // For example notes ["a", 5, "", "b"] give the two ids "<id>::note:0" and "<id>::note:3".
    for (size_t position = 0; position < stored.size(); ++position) {
      const nlohmann::json& note = stored[position];
      if (note.is_string() && !note.get_ref<const std::string&>().empty())
        notes.push_back(note_object(request.id, position, note.get<std::string>()));
    }
  }
  return {{"notes", std::move(notes)}};
}

nlohmann::json rpc_get_annotations(const nlohmann::json& params) {
  const ItemRequest request = read_item_request(params);
  nlohmann::json annotations = nlohmann::json::array();
  if (request.source.is_group) {
    const nlohmann::json item = require_group_item(request);
    auto stored = item.find("annotation");
    // An item with no "annotation" object still exists, so it answers an empty list rather than
    // item_not_found.
    if (stored != item.end() && stored->is_object()) {
      const std::string text = string_or_empty(*stored, "text");
      if (!text.empty()) {
        nlohmann::json annotation = annotation_object(request.id, text);
        annotation["comment"] = string_or_null(*stored, "comment");
        annotation["color"] = string_or_null(*stored, "color");
        auto page = stored->find("page");
        // Only integer pages are kept; a floating value such as 3.0 leaves "page" null.
        if (page != stored->end() && page->is_number_integer()) annotation["page"] = *page;
        annotations.push_back(std::move(annotation));
      }
    }
  } else if (!request.source.vaultlike) {
    // A non-string "annotation" in the record throws here as a type error, unlike the group
    // branch.
    const std::string text = record_string(require_library_record(request), "annotation");
    if (!text.empty()) annotations.push_back(annotation_object(request.id, text));
  }
  return {{"annotations", std::move(annotations)}};
}

nlohmann::json rpc_get_standalone_note(const nlohmann::json& params) {
  // The params are still checked, so bad params report invalid_params before the fixed
  // item_not_found.
  read_item_request(params);
  throw DomainError("item_not_found", "standalone notes are not indexed by this core");
}

}  // namespace quillmere_rpc
