// Browsing record sets: collection counts and their byte order, the items of
// a collection with their relevances in each of the three shapes, tag
// ordering, and the counts of "getStats", on one small fixture per kind.

#include "rpc/browse_records.h"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;
using quillmere_rpc::RecordSet;

// Library records as the metadata collection gives them, with the oddities
// a record set may hold: a name listed twice, a non-string element, a
// "collections" that is no array.
json libraryRecords() {
  return json::array({
      {{"key", "A"},
       {"title", "Alpha"},
       {"creators", {"Ann Smith"}},
       {"publishTime", "Spring 2019"},
       {"collections", {"Physics", "Math"}},
       {"tags", {"x", "y", "Big"}},
       {"annotation", "highlight"},
       {"notes", {"n1", "n2"}}},
      {{"key", "B"},
       {"title", "Beta"},
       {"creators", json::array()},
       {"publishTime", ""},
       {"collections", {"Physics", 5}},
       {"tags", {"y", "Big"}},
       {"annotation", ""},
       {"notes", json::array()}},
      {{"key", "C"}, {"collections", "Physics"}, {"tags", {"y", "x", "z", "Big"}}, {"notes", "not a list"}},
      {{"key", "D"},
       {"collections", {"Physics", "Physics", "\xC3\x89tudes", "Zeta", "alpha"}},
       {"tags", {"z", "x", "Big"}}},
  });
}

// Group items as pushed: a live item, one with "deleted": false, a deleted
// one, a non-object, one with a numeric key, and one with odd field types.
json groupItems() {
  return json::array({
      {{"key", "G1"},
       {"title", "Group one"},
       {"itemType", "journalArticle"},
       {"creators", {{{"firstName", "Ada"}, {"lastName", "L"}}}},
       {"collections", {"C1"}},
       {"tags", {"t"}},
       {"annotation", {{"text", "hl"}}},
       {"noteHtml", "<p>note</p>"}},
      {{"key", "G2"},
       {"deleted", false},
       {"title", 5},
       {"collections", {"C1"}},
       {"tags", {"t"}},
       {"annotation", {{"text", ""}}},
       {"noteHtml", ""}},
      {{"key", "G3"}, {"deleted", true}, {"collections", {"C1"}}, {"tags", {"t"}}, {"noteHtml", "<p>gone</p>"}},
      "not an item",
      {{"key", 7}, {"collections", {"C1"}}, {"tags", {"u"}}},
      {{"key", "G4"}, {"creators", "not a list"}, {"collections", {"C2"}}, {"annotation", "not an object"}},
  });
}

json vaultRecords() {
  return json::array({
      {{"key", "Projects/Alpha Notes/idea.md"}, {"title", "Idea"}, {"collections", {"Projects/Alpha Notes"}}},
      {{"key", "Projects/Alpha Notes/untitled.md"}, {"collections", {"Projects/Alpha Notes"}}},
      {{"key", "top.md"}, {"title", "Top"}, {"collections", json::array()}},
  });
}

TEST(ListingRelevance, FallsByFivePercentPerItemRoundedToFourDecimals) {
  const std::pair<size_t, double> cases[] = {{0, 1.0},    {1, 0.95},    {2, 0.9025}, {3, 0.8574},
                                             {4, 0.8145}, {13, 0.5133}, {1000, 0.0}};
  for (auto [position, relevance] : cases) EXPECT_EQ(quillmere_rpc::listing_relevance(position), relevance) << position;
}

TEST(CollectionEntries, CountEveryListingInByteOrderOfTheNames) {
  json entries = quillmere_rpc::collection_entries(libraryRecords(), RecordSet::kLibrary);
  std::vector<std::pair<std::string, int>> got;
  for (const auto& e : entries) got.emplace_back(e["name"], e["numItems"]);
  // Upper case before lower case, bytes from 0x80 last; a name listed twice
  // by one record counts twice; "collections" that is no array counts
  // nothing.
  const std::vector<std::pair<std::string, int>> expected = {
      {"Math", 1}, {"Physics", 4}, {"Zeta", 1}, {"alpha", 1}, {"\xC3\x89tudes", 1}};
  EXPECT_EQ(got, expected);
  EXPECT_EQ(entries[0],
            json({{"hasChildren", false}, {"id", "Math"}, {"name", "Math"}, {"numItems", 1}, {"parentId", nullptr}}));
}

TEST(CollectionEntries, GroupsCountOnlyItemsWithoutADeletedKey) {
  // G2 ("deleted": false) and G3 are left out; the numeric-key item counts.
  EXPECT_EQ(quillmere_rpc::collection_entries(groupItems(), RecordSet::kGroup),
            json::parse(R"([{"hasChildren":false,"id":"C1","name":"C1","numItems":2,"parentId":null},
                            {"hasChildren":false,"id":"C2","name":"C2","numItems":1,"parentId":null}])"));
  EXPECT_EQ(quillmere_rpc::collection_entries(json::array(), RecordSet::kGroup), json::array());
}

TEST(CollectionItems, LibraryItemsAreSummariesWithFallingRelevance) {
  json items = quillmere_rpc::collection_items(libraryRecords(), RecordSet::kLibrary, "Physics");
  // C lists "Physics" only as a plain string: not an array, so not listed.
  // D lists it twice and is listed once.
  EXPECT_EQ(items, json::parse(R"([
    {"authors":["Ann Smith"],"id":"A","itemType":"document","relevance":1.0,"title":"Alpha","type":"item","year":2019},
    {"authors":[],"id":"B","itemType":"document","relevance":0.95,"title":"Beta","type":"item"},
    {"authors":[],"id":"D","itemType":"document","relevance":0.9025,"title":"","type":"item"}])"));
  // Exact bytes: no prefix or case folding.
  EXPECT_EQ(quillmere_rpc::collection_items(libraryRecords(), RecordSet::kLibrary, "physics"), json::array());
  EXPECT_EQ(quillmere_rpc::collection_items(libraryRecords(), RecordSet::kLibrary, "Phys"), json::array());
}

TEST(CollectionItems, VaultItemsAreNotesOfTheirFolder) {
  EXPECT_EQ(quillmere_rpc::collection_items(vaultRecords(), RecordSet::kVault, "Projects/Alpha Notes"), json::parse(R"([
    {"id":"Projects/Alpha Notes/idea.md","itemType":"note","relevance":1.0,"title":"Idea","type":"item"},
    {"id":"Projects/Alpha Notes/untitled.md","itemType":"note","relevance":0.95,"title":"","type":"item"}])"));
}

TEST(CollectionItems, GroupItemsListLiveKeyedItemsIncludingDeletedFalse) {
  EXPECT_EQ(quillmere_rpc::collection_items(groupItems(), RecordSet::kGroup, "C1"), json::parse(R"([
    {"authors":[{"firstName":"Ada","lastName":"L"}],"id":"G1","itemType":"journalArticle","relevance":1.0,
     "title":"Group one","type":"item"},
    {"authors":[],"id":"G2","itemType":"document","relevance":0.95,"title":null,"type":"item"}])"));
  EXPECT_EQ(quillmere_rpc::collection_items(groupItems(), RecordSet::kGroup, "C2"), json::parse(R"([
    {"authors":[],"id":"G4","itemType":"document","relevance":1.0,"title":null,"type":"item"}])"));
}

TEST(CollectionItems, AGroupDeletedFlagThatIsNoBooleanIsATypeError) {
  json items = groupItems();
  items.push_back({{"key", "G5"}, {"deleted", "yes"}, {"collections", {"C9"}}});
  EXPECT_THROW(quillmere_rpc::collection_items(items, RecordSet::kGroup, "C1"), json::type_error);
  EXPECT_THROW(quillmere_rpc::group_item_counts(items), json::type_error);
  // Collections and tags only ask whether the key is there.
  EXPECT_EQ(quillmere_rpc::collection_entries(items, RecordSet::kGroup).size(), 2u);
}

TEST(TagEntries, HigherCountsFirstThenByteOrder) {
  EXPECT_EQ(quillmere_rpc::tag_entries(libraryRecords(), RecordSet::kLibrary), json::parse(R"([
    {"count":4,"tag":"Big"},{"count":3,"tag":"x"},{"count":3,"tag":"y"},{"count":2,"tag":"z"}])"));
  EXPECT_EQ(quillmere_rpc::tag_entries(groupItems(), RecordSet::kGroup), json::parse(R"([
    {"count":1,"tag":"t"},{"count":1,"tag":"u"}])"));
  // No limit on their number.
  json many = json::array();
  for (int i = 0; i < 300; ++i) many.push_back({{"key", std::to_string(i)}, {"tags", {"tag" + std::to_string(i)}}});
  EXPECT_EQ(quillmere_rpc::tag_entries(many, RecordSet::kLibrary).size(), 300u);
}

TEST(RecordCounts, LibraryAndGroupCounts) {
  const quillmere_rpc::RecordCounts library = quillmere_rpc::library_record_counts(libraryRecords());
  EXPECT_EQ(library.items, 4);
  EXPECT_EQ(library.annotations, 1);  // a non-empty string only
  EXPECT_EQ(library.notes, 2);        // array lengths summed; a string counts nothing
  // G1, G2, the numeric-key item and G4 are walked; G3 (deleted) and the
  // non-object are not.
  const quillmere_rpc::RecordCounts group = quillmere_rpc::group_item_counts(groupItems());
  EXPECT_EQ(group.items, 4);
  EXPECT_EQ(group.annotations, 1);
  EXPECT_EQ(group.notes, 1);
}

}  // namespace
