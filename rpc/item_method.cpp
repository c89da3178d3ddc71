/*
 * Builds the one getItem result shape from whichever kind of item the source names. Group items
 * are mapped member by member, with defaults for members that are missing or of the wrong type.
 * Vault and library records share record_object, then differ in "itemType", "creators" and
 * "extra". "year" is always derived from the same text that gives "date", so the two always come
 * from one value.
 */
#include "rpc/item_method.h"

#include <string>

#include "rpc/item_fields.h"
#include "rpc/item_lookup.h"
#include "rpc/result_shapes.h"

namespace quillmere_rpc {
namespace {

nlohmann::json group_item_object(const std::string& id, const nlohmann::json& item) {
  // Unlike the other members, an "itemType" that is not a string is not
  // replaced by a default: the item's kind is not guessed, the call fails.
  auto type = item.find("itemType");
  // Read once so that "year" comes from exactly the value placed in "date"; a non-string date
  // gives null for both.
  nlohmann::json date = string_or_null(item, "date");
  return {{"id", id},
          {"itemType", type == item.end() ? std::string("document") : type->get<std::string>()},
          {"title", string_or_null(item, "title")},
          {"abstractNote", string_or_null(item, "abstractNote")},
          {"creators", array_or_empty(item, "creators")},
          {"date", date},
          {"year", year_json(date.is_string() ? date.get_ref<const std::string&>() : std::string())},
          {"tags", array_or_empty(item, "tags")},
          {"collections", array_or_empty(item, "collections")},
          {"url", nullptr},
          {"doi", nullptr},
          {"extra", nlohmann::json::object()}};
}

// The text is taken by value, so the non-empty case moves it into the JSON without a second copy.
nlohmann::json null_when_empty(std::string text) {
  return text.empty() ? nlohmann::json() : nlohmann::json(std::move(text));
}

// The members vault notes and library items share; the caller adds
// "itemType", "creators" and "extra".
nlohmann::json record_object(const std::string& id, const nlohmann::json& record) {
  // "publishTime" feeds both "date" and "year": "2019-03-01" gives date "2019-03-01" and year
  // 2019, and "" gives null for both.
  const std::string published = record_string(record, "publishTime");
  return {{"id", id},
          {"title", record_string(record, "title")},
          {"abstractNote", null_when_empty(record_string(record, "abstract"))},
          {"date", null_when_empty(published)},
          {"year", year_json(published)},
          {"tags", record_array(record, "tags")},
          {"collections", record_array(record, "collections")},
          {"url", nullptr},
          {"doi", nullptr}};
}

}  // namespace

nlohmann::json rpc_get_item(const nlohmann::json& params) {
  const ItemRequest request = read_item_request(params);
  // A group source returns here; only vault and library sources reach the record lookup below.
  if (request.source.is_group) return group_item_object(request.id, require_group_item(request));

  const bool vault = request.source.vaultlike;
  const nlohmann::json record = vault ? require_vault_record(request) : require_library_record(request);
  nlohmann::json object = record_object(request.id, record);
  // These two members are common to both record kinds; the library branch adds two more.
  nlohmann::json extra = {{"fileName", record_string(record, "fileName")},
                          {"totalPages", record_integer(record, "totalPages")}};
  if (vault) {
    object["itemType"] = "note";
    object["creators"] = nlohmann::json::array();
  } else {
    object["itemType"] = "document";
    // Creators stored as plain strings become {"creatorType": "author", "name"} objects; stored
    // objects pass through unchanged.
    object["creators"] = creators_as_objects(record_array(record, "creators"));
    extra["publisher"] = record_string(record, "publisher");
    extra["references"] = record_string(record, "references");
  }
  object["extra"] = std::move(extra);
  return object;
}

}  // namespace quillmere_rpc
