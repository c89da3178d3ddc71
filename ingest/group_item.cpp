/*
 * Turns one pushed group item, a JSON object, into a single-page document of an inverted index.
 * The helpers read typed members and treat a member of another type as absent; group_item_text
 * builds the page body from the title, abstract, note and annotation, while index_group_item_into
 * fills a DocumentMeta from the same fields and hands both to index_file under "<source
 * name>:<key>". Non-objects, items without a string key and deleted items return before the wait
 * on the load latch, so only a real insert can wait or throw.
 */
#include "ingest/group_item.h"

#include <utility>

#include "ingest/file_indexing.h"
#include "textindex/document.h"
#include "textindex/global_indexes.h"
#include "textindex/inverted_index.h"

namespace velq {
namespace {

// The member as a string, or empty when it is absent or of another type.
std::string string_member(const nlohmann::json& object, const char* name) {
  // Callers that pass a member of unknown type, such as an annotation or a creator element, get
  // empty instead of reading a non-object.
  if (!object.is_object()) return {};
  auto it = object.find(name);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The string elements of an array member, in order.
std::vector<std::string> string_elements(const nlohmann::json& object, const char* name) {
  std::vector<std::string> out;
  auto it = object.find(name);
  if (it == object.end() || !it->is_array()) return out;
  for (const auto& element : *it)
    if (element.is_string()) out.push_back(element.get<std::string>());
  return out;
}

// a, then a space only when a is not empty, then b.
std::string joined(std::string a, const std::string& b) {
  // joined("", "Doe") gives "Doe", and joined("Ann", "Doe") gives "Ann Doe".
  if (!a.empty()) a += ' ';
  a += b;
  return a;
}

// Only the boolean true counts: "deleted": "true" or 1 leaves the item live.
bool marked_deleted(const nlohmann::json& item) {
  auto it = item.find("deleted");
  return it != item.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

std::vector<std::string> group_item_creators(const nlohmann::json& item) {
  std::vector<std::string> names;
  if (!item.is_object()) return names;
  auto it = item.find("creators");
  if (it == item.end() || !it->is_array()) return names;
  for (const auto& creator : *it) {
    // A string element is kept even when it is empty.
    if (creator.is_string()) {
      names.push_back(creator.get<std::string>());
      continue;
    }
    if (!creator.is_object()) continue;
    // A string "name" wins, and firstName and lastName are then ignored.
    if (auto name = creator.find("name"); name != creator.end() && name->is_string()) {
      names.push_back(name->get<std::string>());
      continue;
    }
    // {"firstName": "Ann"} gives "Ann", {"lastName": "Doe"} gives "Doe", and an object with
    // neither gives no name.
    std::string whole = string_member(creator, "firstName");
    if (auto last = creator.find("lastName"); last != creator.end() && last->is_string())
      whole = joined(std::move(whole), last->get<std::string>());
    if (!whole.empty()) names.push_back(std::move(whole));
  }
  return names;
}

std::string group_item_annotation_text(const nlohmann::json& item) {
  if (!item.is_object()) return {};
  auto it = item.find("annotation");
  if (it == item.end() || !it->is_object()) return {};
  std::string text = string_member(*it, "text");
  // Text "x" with comment "y" gives "x y"; a comment alone gives "y".
  if (auto comment = it->find("comment"); comment != it->end() && comment->is_string())
    text = joined(std::move(text), comment->get<std::string>());
  return text;
}

std::string group_item_text(const nlohmann::json& item) {
  // The separator is added even after an empty title: no title with abstract "A" gives "\n\nA".
  std::string text = string_member(item, "title");
  for (const std::string& part :
       {string_member(item, "abstractNote"), string_member(item, "noteHtml"), group_item_annotation_text(item)}) {
    if (part.empty()) continue;
    text += "\n\n";
    text += part;
  }
  return text;
}

int index_group_item_into(InvertedIndex& index, const ReadyLatch& loaded, std::chrono::milliseconds loadWait,
                          const nlohmann::json& item, const std::string& sourceName) {
  if (!item.is_object()) return 0;
  auto keyIt = item.find("key");
  if (keyIt == item.end() || !keyIt->is_string()) return 0;
  // Checked before the wait, so a deleted item returns -1 at once, never waits and never throws.
  if (marked_deleted(item)) return -1;
  if (!loaded.wait_for(loadWait))
    throw IndexNotReadyError("the library index is still loading; push the group items again later");

  const std::string& key = keyIt->get_ref<const std::string&>();
  // Source "grp" with key "ABCD" gives the file key "grp:ABCD".
  const std::string fileKey = sourceName + ":" + key;
  // Most items of a sync are known: spare building their pages.
  if (file_indexed(index, fileKey)) return 0;
  DocumentMeta meta;
  meta.key = key;
  // One page, numbered 1 below, so the page count and the page vector agree.
  meta.totalPages = 1;
  meta.title = string_member(item, "title");
  meta.abstract = string_member(item, "abstractNote");
  meta.publishTime = string_member(item, "date");
  meta.creators = group_item_creators(item);
  meta.tags = string_elements(item, "tags");
  meta.collections = string_elements(item, "collections");
  if (std::string note = string_member(item, "noteHtml"); !note.empty()) meta.notes.push_back(std::move(note));
  meta.annotation = group_item_annotation_text(item);
  std::vector<FilePage> pages;
  pages.push_back({1, group_item_text(item)});
  // A false from index_file also gives 0, the same result as a skipped item.
  if (!index_file(index, fileKey, std::move(meta), std::move(pages))) return 0;
  return 1;
}

}  // namespace velq

// Binds the generic function to the process-wide library index, its load latch and the 30-second
// push wait.
int quillmere_index_group_item(const nlohmann::json& item, const std::string& sourceName) {
  return velq::index_group_item_into(mydocs_text_index(), velq::indexes_loaded(), velq::kGroupPushLoadWait, item,
                                     sourceName);
}
