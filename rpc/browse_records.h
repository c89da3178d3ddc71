#pragma once
// Browsing a source's record set by collection and tag, and counting it.
// Three kinds of record set:
//   library  the item metadata records of the library index;
//   vault    the vault's records (a note's collection is its folder path);
//   group    the items of a group's store file, as pushed.
// A record's "collections" and "tags" count only when they are arrays, and
// then only their string elements; a record that lists a name twice counts
// twice. For a group, collections and tags come only from objects without
// any "deleted" key, whatever its value; listings and counts skip items whose
// "deleted" is true and fail with the JSON library's type error on a
// "deleted" that is no boolean.

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

namespace quillmere_rpc {

enum class RecordSet { kLibrary, kVault, kGroup };

// round(10000 * 0.95^position) / 10000, halves away from zero: 1, 0.95,
// 0.9025, 0.8574, ...
double listing_relevance(size_t position);

// One {"hasChildren": false, "id", "name", "numItems", "parentId": null}
// per collection name, in ascending byte order of the names.
nlohmann::json collection_entries(const nlohmann::json& records, RecordSet kind);

// The records whose "collections" hold containerId (exact bytes), in record
// order, each as its listing item with the next relevance:
//   library  summary_from_meta (result_shapes.h);
//   vault    {"id": "key", "itemType": "note", "relevance", "title" ("" when
//            absent), "type": "item"};
//   group    {"authors": "creators" when an array else [], "id": "key",
//            "itemType" ("document" when absent), "relevance", "title" when
//            a string else null, "type": "item"}; items that are no object
//            or have no string "key" are passed over.
nlohmann::json collection_items(const nlohmann::json& records, RecordSet kind, const std::string& containerId);

// One {"count", "tag"} per tag, higher counts first, equal counts in
// ascending byte order of the tags; no limit.
nlohmann::json tag_entries(const nlohmann::json& records, RecordSet kind);

struct RecordCounts {
  int64_t items = 0;
  int64_t annotations = 0;
  int64_t notes = 0;
};
// Library records: all of them; those with a non-empty string
// "annotation"; the sum of their "notes" array lengths.
RecordCounts library_record_counts(const nlohmann::json& records);
// Group items: the objects not deleted; those with an "annotation" object
// whose "text" is a non-empty string; those with a non-empty string
// "noteHtml".
RecordCounts group_item_counts(const nlohmann::json& items);

}  // namespace quillmere_rpc
