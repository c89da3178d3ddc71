/*
 * Turns a source's JSON record array into collection listings, item listings per collection, tag
 * counts and record counts. count_names tallies the string elements of one field into a
 * byte-ordered map, which collection_entries and tag_entries reshape. collection_items filters by
 * collection and builds one listing shape per RecordSet kind, with a relevance set by position.
 * Group items are filtered on "deleted" in two ways: for names by the key's presence, for listings
 * and counts by its value.
 */
#include "rpc/browse_records.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>
#include <vector>

#include "rpc/result_shapes.h"

namespace quillmere_rpc {
namespace {

using nlohmann::json;

// The string elements of record[field] when it is an array.
template <class F>
void for_each_string(const json& record, const char* field, F&& f) {
  auto list = record.find(field);
  // A missing field or a non-array value calls f zero times.
  if (list == record.end() || !list->is_array()) return;
  for (const auto& element : *list) {
    if (element.is_string()) f(element.get_ref<const std::string&>());
  }
}

// Collections and tags of a group come only from items with no "deleted"
// key at all: an item once marked, even false, is left out.
bool counts_for_names(const json& record, RecordSet kind) {
  if (!record.is_object()) return false;
  // contains tests the key, not its value, so "deleted": false still excludes a group item;
  // library and vault objects always count.
  return kind != RecordSet::kGroup || !record.contains("deleted");
}

// A group item's "deleted" as a boolean; a value of another type is the
// caller's type error.
bool group_item_deleted(const json& item) {
  auto deleted = item.find("deleted");
  // get<bool> throws the JSON library's type error when "deleted" is no boolean.
  return deleted != item.end() && deleted->get<bool>();
}

// std::string orders by unsigned bytes.
std::map<std::string, int64_t> count_names(const json& records, RecordSet kind, const char* field) {
  std::map<std::string, int64_t> counts;
  if (!records.is_array()) return counts;
  for (const auto& record : records) {
    if (!counts_for_names(record, kind)) continue;
    // Every occurrence increments, so a record listing "a" twice adds 2.
    for_each_string(record, field, [&](const std::string& name) { ++counts[name]; });
  }
  return counts;
}

bool lists_collection(const json& record, const std::string& containerId) {
  bool found = false;
  // Matching is exact and byte-for-byte; later elements are still visited, but found stays true
  // once set.
  for_each_string(record, "collections", [&](const std::string& name) { found = found || name == containerId; });
  return found;
}

json member_or(const json& record, const char* name, json fallback) {
  auto it = record.find(name);
  // A present member is returned as it is, even null or of another type; the fallback covers only
  // absence.
  return it == record.end() ? std::move(fallback) : *it;
}

json group_listing_item(const json& item, double relevance) {
  auto creators = item.find("creators");
  auto title = item.find("title");
  // at throws when "key" is absent; collection_items has already checked for a string key before
  // calling.
  return {{"authors", creators != item.end() && creators->is_array() ? *creators : json::array()},
          {"id", item.at("key")},
          {"itemType", member_or(item, "itemType", "document")},
          {"relevance", relevance},
          {"title", title != item.end() && title->is_string() ? *title : json()},
          {"type", "item"}};
}

json vault_listing_item(const json& record, double relevance) {
  return {{"id", record.at("key")},
          {"itemType", "note"},
          {"relevance", relevance},
          {"title", member_or(record, "title", "")},
          {"type", "item"}};
}

bool non_empty_string(const json& value) { return value.is_string() && !value.get_ref<const std::string&>().empty(); }

}  // namespace

double listing_relevance(size_t position) {
  // Example: position 3 gives 0.95^3 = 0.857375, times 10000 is 8573.75, rounded to 8574, so
  // 0.8574.
  return std::round(10000.0 * std::pow(0.95, static_cast<double>(position))) / 10000.0;
}

json collection_entries(const json& records, RecordSet kind) {
  json entries = json::array();
  // Map iteration gives ascending byte order of the names.
  for (const auto& [name, count] : count_names(records, kind, "collections")) {
    entries.push_back(
        {{"hasChildren", false}, {"id", name}, {"name", name}, {"numItems", count}, {"parentId", nullptr}});
  }
  return entries;
}

json collection_items(const json& records, RecordSet kind, const std::string& containerId) {
  json items = json::array();
  if (!records.is_array()) return items;
  for (const auto& record : records) {
    if (!record.is_object()) continue;
    if (kind == RecordSet::kGroup) {
      auto key = record.find("key");
      // Only group items need a string "key" and a "deleted" that is not true; group_item_deleted
      // may throw here.
      if (key == record.end() || !key->is_string() || group_item_deleted(record)) continue;
    }
    if (!lists_collection(record, containerId)) continue;
    // Relevance follows the position among matched records only: the first match gets 1 even if it
    // is the tenth record.
    const double relevance = listing_relevance(items.size());
    switch (kind) {
      case RecordSet::kLibrary:
        items.push_back(summary_from_meta(record, relevance));
        break;
      case RecordSet::kVault:
        items.push_back(vault_listing_item(record, relevance));
        break;
      case RecordSet::kGroup:
        items.push_back(group_listing_item(record, relevance));
        break;
    }
  }
  return items;
}

json tag_entries(const json& records, RecordSet kind) {
  std::map<std::string, int64_t> counts = count_names(records, kind, "tags");
  std::vector<std::pair<std::string, int64_t>> sorted(counts.begin(), counts.end());
  // The map already orders by tag: a stable sort by count keeps that order
  // among equal counts.
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  json entries = json::array();
  for (auto& [tag, count] : sorted) entries.push_back({{"count", count}, {"tag", std::move(tag)}});
  return entries;
}

RecordCounts library_record_counts(const json& records) {
  RecordCounts counts;
  if (!records.is_array()) return counts;
  for (const auto& record : records) {
    if (!record.is_object()) continue;
    ++counts.items;
    // member_or yields null for a missing "annotation", which non_empty_string rejects.
    if (non_empty_string(member_or(record, "annotation", json()))) ++counts.annotations;
    auto notes = record.find("notes");
    // Notes are counted by array length; their elements are not inspected.
    if (notes != record.end() && notes->is_array()) counts.notes += static_cast<int64_t>(notes->size());
  }
  return counts;
}

RecordCounts group_item_counts(const json& items) {
  RecordCounts counts;
  if (!items.is_array()) return counts;
  for (const auto& item : items) {
    // Unlike the name counts, an item with "deleted": false counts here.
    if (!item.is_object() || group_item_deleted(item)) continue;
    ++counts.items;
    auto annotation = item.find("annotation");
    if (annotation != item.end() && annotation->is_object() && non_empty_string(member_or(*annotation, "text", json())))
      ++counts.annotations;
    if (non_empty_string(member_or(item, "noteHtml", json()))) ++counts.notes;
  }
  return counts;
}

}  // namespace quillmere_rpc
