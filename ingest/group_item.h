#pragma once
// Indexing one group-library item, pushed by the plug-in, as one page of the
// library index under the file key "<source name>:<item key>".
//
// The group item object: a JSON object with a string "key" (unique in its
// group) and optionally "deleted" (boolean), "itemType", "title",
// "abstractNote", "date" (strings), "creators" (array of strings, {"name"} or
// {"firstName", "lastName"} objects), "tags" and "collections" (arrays of
// strings), "noteHtml", "parentKey" (strings) and "annotation" ({"text",
// "comment", "color", "page"}). A value of another type counts as absent
// here. A page is added once, when its file key is first seen: a later push
// of the same key, changed or deleted, changes only the group's store file.

#include <chrono>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/ready_latch.h"

class InvertedIndex;

namespace velq {

// How long a push waits for the start-up load of the library index: a page
// added before the load would be dropped by it.
inline constexpr std::chrono::milliseconds kGroupPushLoadWait{30000};

// Thrown when the library index is still loading after the wait.
class IndexNotReadyError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The creator names of item["creators"], in element order: a string as it
// is (also empty); an object's string "name"; else an object's string
// "firstName", a space (only after a non-empty first name) and its string
// "lastName", taken when not empty; other elements give nothing.
std::vector<std::string> group_item_creators(const nlohmann::json& item);

// The annotation's string "text", a space (only after a non-empty text) and
// its string "comment"; empty when "annotation" is not an object.
std::string group_item_annotation_text(const nlohmann::json& item);

// The page text: the title, then "\n\n" and each of the abstract, the note
// and the annotation text that is not empty.
std::string group_item_text(const nlohmann::json& item);

// quillmere_index_group_item on a given index, waiting up to loadWait for
// loaded. The "already indexed?" test and the insert of the file key are
// one step (velq::index_file), so concurrent pushes of one new
// item add it once. Throws IndexNotReadyError when loaded is not set in time.
int index_group_item_into(InvertedIndex& index, const ReadyLatch& loaded, std::chrono::milliseconds loadWait,
                          const nlohmann::json& item, const std::string& sourceName);

}  // namespace velq

// Adds item to mydocs_text_index as one page. Returns 1 when it was added, 0
// when it was skipped (not an object, no string "key", or its file key is
// already recorded), -1 when "deleted" is the boolean true. Waits up to
// velq::kGroupPushLoadWait for velq::indexes_loaded() before it records
// anything; throws velq::IndexNotReadyError when the load is still running.
int quillmere_index_group_item(const nlohmann::json& item, const std::string& sourceName);
