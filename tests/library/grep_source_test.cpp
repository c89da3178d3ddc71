// Literal grep over a source: gathering per source (library, group, vault),
// filters, the units of each kind and their offsets, the per-kind limit k,
// entry shapes and the result's counters, on a small library with group
// items and a vault.

#include "library/grep_source.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "library_test_index.h"

namespace {

using nlohmann::json;
using velq::GrepRequest;
using velq::test::addLibraryPage;

// Starts from the shared library meta for the id and key and replaces only its file key; the tests
// below expect that key's prefix (none, zotero-group:N:, obsidian:) to decide which source gathers
// the document.
DocumentMeta meta(int32_t id, std::string key, std::string fileKey) {
  DocumentMeta m = velq::test::libraryMeta(id, std::move(key));
  m.fileHash = std::move(fileKey);
  return m;
}

class GrepLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    // A library item of three pages (100, 0 and 50 bytes) out of order.
    DocumentMeta a = meta(1, "ITEMA", "hashA");
    a.title = "Deep needle learning";
    a.abstract = "An abstract";
    a.creators = {"Ada Lovelace", "Bob"};
    a.tags = {"ml", "needle tag"};
    a.notes = {"", "first note", "second needle note"};
    a.annotation = "needle annotation";
    a.publishTime = "0999-2021";
    a.collections = {"COLL1"};
    // Page 3 is added first; its needle starts at byte 44, and page 1's at byte 94, which the
    // offset expectations below count on.
    addLibraryPage(*library_, a, 3, std::string(44, 'c') + "needle");
    addLibraryPage(*library_, a, 1, std::string(94, 'a') + "needle");
    // The empty page 2 still adds its separator to the offsets of later pages, but it is not
    // counted among scanned pages.
    addLibraryPage(*library_, a, 2, "");
    DocumentMeta b = meta(2, "ITEMB", "hashB");
    b.title = "Other";
    // ITEMB's only hit is this capitalised Needle, so the counts below take the match to ignore
    // case.
    addLibraryPage(*library_, b, 1, "no match here, and a Needle");
    DocumentMeta g = meta(3, "GITEM", "zotero-group:42:GITEM");
    addLibraryPage(*library_, g, 1, "group needle");
    // Group 43 is here so that a source of zotero-group:4, a prefix of its id, can be shown to
    // gather nothing.
    DocumentMeta g43 = meta(4, "G43", "zotero-group:43:G43");
    addLibraryPage(*library_, g43, 1, "needle of another group");
    // A page with a vault file key put in the library: neither zotero nor obsidian lists it, as
    // the sources test expects.
    DocumentMeta stray = meta(5, "notes/x.md", "obsidian:notes/x.md");
    addLibraryPage(*library_, stray, 1, "needle in a vault page of the library");
    // A grep reads only what has been sealed, so both indexes are sealed before any test runs.
    library_->sealAllForTest();

    DocumentMeta note = meta(10, "notes/a.md", "obsidian:notes/a.md");
    // The vault tests grep these with a plain space, so the two bytes between the words must match
    // one, and the note's excerpt is expected to show a plain space too.
    note.tags = {"machine\xC2\xA0learning"};
    note.notes = {"vault\xC2\xA0note"};
    addLibraryPage(*vault_, note, 1, "a vault needle");
    vault_->sealAllForTest();
  }

  // Both indexes go to every call; the source in the request picks what is gathered.
  json grep(GrepRequest request) { return velq::grep_indexes(library_.get(), vault_.get(), request); }

  // Defaults to the items target and the pattern needle, so most tests only name a source.
  static GrepRequest request(std::string source, std::vector<std::string> targets = {"items"},
                             std::string pattern = "needle") {
    GrepRequest r;
    r.source = std::move(source);
    r.targets = std::move(targets);
    r.pattern = std::move(pattern);
    return r;
  }

  std::unique_ptr<InvertedIndex> library_ = velq::test::makeQuietLibraryIndex();
  std::unique_ptr<InvertedIndex> vault_ = velq::test::makeQuietLibraryIndex();
};

// Ids in result order, so each comparison also checks the order of the entries.
std::vector<std::string> idsOf(const json& result) {
  std::vector<std::string> ids;
  for (const auto& entry : result["results"]) ids.push_back(entry["id"]);
  return ids;
}

TEST_F(GrepLibrary, EachSourceGathersItsOwnDocuments) {
  struct Case {
    const char* source;
    std::vector<std::string> ids;
    int64_t docs;
  } cases[] = {
      {"zotero", {"ITEMA", "ITEMB"}, 2},
      {"zotero-group:42", {"GITEM"}, 1},
      {"zotero-group:4", {}, 0},  // a prefix of another group's id is not that group
      {"obsidian", {"notes/a.md"}, 1},
      {"all", {"notes/a.md"}, 1},  // the vault alone
      {"elsewhere", {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    json result = grep(request(c.source));
    EXPECT_EQ(idsOf(result), c.ids);
    // docs counts the documents the source gathered, zero for a source that names nothing.
    EXPECT_EQ(result["scanned"]["docs"], c.docs);
  }
  // Entries of a group report the full group source, and those of all report obsidian, not the
  // name that was asked for.
  json group = grep(request("zotero-group:42"));
  EXPECT_EQ(group["results"][0]["source"], "zotero-group:42");
  EXPECT_EQ(grep(request("all"))["results"][0]["source"], "obsidian");
}

TEST_F(GrepLibrary, ItemEntryCountsPagesInPageOrderWithOffsetsAndItsFields) {
  json result = grep(request("zotero"));
  ASSERT_EQ(result["results"].size(), 2u) << result.dump();
  const json& item = result["results"][0];
  // Pages 1 (100 bytes), 2 (empty), 3; then the title and the tag.
  EXPECT_EQ(item["matchCount"], 4);
  EXPECT_EQ(item["matchesTruncated"], true);  // 4 snippets, 3 listed
  ASSERT_EQ(item["snippets"].size(), 3u);
  EXPECT_EQ(item["snippets"][0]["page"], 1);
  // Page 1 is 94 a's followed by needle, so its hit starts at byte 94.
  EXPECT_EQ(item["snippets"][0]["hits"][0]["offset"], 94);
  EXPECT_EQ(item["snippets"][1]["page"], 3);
  // Page 1's 100 bytes, page 2's none, 2 bytes after each.
  EXPECT_EQ(item["snippets"][1]["hits"][0]["offset"], 44 + 104);
  // The title is the third listed snippet; the tag hit is the fourth, counted in matchCount but
  // not listed.
  EXPECT_EQ(item["snippets"][2]["field"], "title");
  EXPECT_TRUE(item["snippets"][2]["page"].is_null());
  EXPECT_EQ(item["authors"], json({"Ada Lovelace", "Bob"}));
  // From publishTime 0999-2021: 0999 is out of range, so the second four-digit run gives the year.
  EXPECT_EQ(item["year"], 2021);
  EXPECT_EQ(item["itemType"], "document");
  EXPECT_EQ(item["type"], "item");
  EXPECT_EQ(item["source"], "zotero");
  EXPECT_EQ(item["title"], "Deep needle learning");
  EXPECT_EQ(result["total"], 2);
  // ITEMA's 4 hits plus ITEMB's single hit on its page.
  EXPECT_EQ(result["totalMatches"], 5);
  EXPECT_EQ(result["truncated"], false);
  EXPECT_EQ(result["scanned"]["pages"], 3);  // the empty page is not handed over
  EXPECT_TRUE(result["scanned"]["elapsedMs"].is_number_integer());
  // Pages, title, abstract and tags of both items are counted; creators, notes, the annotation and
  // the empty page add nothing.
  const size_t bytes = 100 + 50 + std::string("Deep needle learning").size() + std::string("An abstract").size() +
                       std::string("ml").size() + std::string("needle tag").size() +
                       std::string("no match here, and a Needle").size() + std::string("Other").size();
  EXPECT_EQ(result["scanned"]["bytes"], bytes);
}

TEST_F(GrepLibrary, NotesAndAnnotationsAreEntriesOfTheirOwn) {
  json result = grep(request("zotero", {"notes", "annotations"}));
  // Only ITEMA has notes or an annotation, giving one note entry and one annotation entry.
  ASSERT_EQ(result["results"].size(), 2u) << result.dump();
  const json& note = result["results"][0];
  EXPECT_EQ(note["type"], "note");
  EXPECT_EQ(note["noteType"], "child");
  EXPECT_EQ(note["parentId"], "ITEMA");
  // A leading empty note adds no separator.
  EXPECT_EQ(note["excerpt"], "first note\n\nsecond needle note");
  EXPECT_EQ(note["snippets"][0]["field"], "notes");
  // The hit is on the third line of the excerpt: first note, the blank line between the notes,
  // then the second note.
  EXPECT_EQ(note["snippets"][0]["hits"][0]["line"], 3);
  const json& annotation = result["results"][1];
  // An annotation entry carries its text and its item's title, and no snippets, page or authors.
  EXPECT_EQ(annotation, json({{"id", "ITEMA"},
                              {"itemTitle", "Deep needle learning"},
                              {"matchCount", 1},
                              {"matchesTruncated", false},
                              {"source", "zotero"},
                              {"text", "needle annotation"},
                              {"type", "annotation"}}));
}

TEST_F(GrepLibrary, VaultTagsAndNotesAreUnmunged) {
  json tags = grep(request("obsidian", {"items"}, "machine learning"));
  ASSERT_EQ(tags["results"].size(), 1u);
  EXPECT_EQ(tags["results"][0]["snippets"][0]["field"], "tags");
  json notes = grep(request("obsidian", {"notes"}, "vault note"));
  ASSERT_EQ(notes["results"].size(), 1u);
  // The expected excerpt has a plain space where the stored note held the two other bytes.
  EXPECT_EQ(notes["results"][0]["excerpt"], "vault note");
}

TEST_F(GrepLibrary, KListsAtMostThatManyEntriesPerKindAndMarksTheRest) {
  GrepRequest r = request("zotero");
  // Two items match; with one allowed per kind only ITEMA is listed and the result is marked
  // truncated.
  r.k = 1;
  json result = grep(r);
  EXPECT_EQ(idsOf(result), std::vector<std::string>{"ITEMA"});
  EXPECT_TRUE(result["truncated"].get<bool>());
  EXPECT_EQ(result["totalMatches"], 4);  // only listed entries count
}

TEST_F(GrepLibrary, FiltersSelectEntriesBeforeScanning) {
  struct Case {
    Searcher::Filters filters;
    std::vector<std::string> ids;
  } cases[] = {
      {{{"collections", {"COLL1"}}}, {"ITEMA"}},
      {{{"collections", {"coll1"}}}, {}},  // collections compare exactly
      {{{"tags", {"ml", "nothing"}}}, {"ITEMA"}},
      {{{"creators", {"LOVELACE"}}}, {"ITEMA"}},  // creators and title: case-insensitive substrings
      {{{"title", {"oth"}}}, {"ITEMB"}},
      {{{"title", {"oth"}}, {"tags", {"ml"}}}, {}},  // every field must hold
      {{{"tags", {}}}, {"ITEMA", "ITEMB"}},           // an empty list asks nothing
      {{{"unknown", {"x"}}}, {"ITEMA", "ITEMB"}},
  };
  for (const auto& c : cases) {
    GrepRequest r = request("zotero");
    r.filters = c.filters;
    json result = grep(r);
    EXPECT_EQ(idsOf(result), c.ids) << result.dump();
    // docs stays 2 in every case, also where nothing is listed, so it does not shrink with the
    // filter.
    EXPECT_EQ(result["scanned"]["docs"], 2);
  }
}

TEST_F(GrepLibrary, MatchLimitAndBudgetEndTheScanWithoutTruncating) {
  GrepRequest r = request("zotero");
  // ITEMA's hits on pages 1 and 3 reach the limit of two, so its title and tag hits are never
  // counted.
  r.maxMatches = 2;
  json limited = grep(r);
  EXPECT_EQ(idsOf(limited), std::vector<std::string>{"ITEMA"});  // nothing after it is scanned
  EXPECT_EQ(limited["results"][0]["matchCount"], 2);
  // Reaching the match limit ends the scan but does not mark the result truncated.
  EXPECT_FALSE(limited["truncated"].get<bool>());

  GrepRequest b = request("zotero");
  // A budget of one byte still lets page 1 be scanned whole; page 3 is then handed over and stops
  // at once.
  b.maxScanBytes = 1;
  json budget = grep(b);
  EXPECT_EQ(budget["scanned"]["bytes"], 100);  // page 1 whole, nothing more
  EXPECT_EQ(budget["scanned"]["pages"], 2);    // page 3 was handed over, found the budget spent
  EXPECT_EQ(idsOf(budget), std::vector<std::string>{"ITEMA"});
  EXPECT_FALSE(budget["truncated"].get<bool>());
}

// Per these cases a run longer than four digits gives at most its last four (12345 gives 2345,
// 20210314 gives nothing as 0314 is out of range), and an out-of-range run such as 0999 or 3001 is
// passed over for the next.
TEST(GrepYear, FirstFourDigitRunInRange) {
  struct Case {
    const char* date;
    std::optional<int32_t> year;
  } cases[] = {
      {"0999-2021", 2021}, {"20210314", std::nullopt}, {"2021", 2021}, {"May 1999, 2001", 1999},
      {"3001-2999", 2999}, {"12345", 2345}, {"x0999y1888", 1888}, {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(velq::grep_year(c.date), c.year) << c.date;
}

// Target names match exactly: case counts, and an empty list asks for no target.
TEST(GrepTargets, ExactNamesOnly) {
  EXPECT_TRUE(grep_target_requested({"notes", "items"}, "items"));
  EXPECT_FALSE(grep_target_requested({"Items"}, "items"));
  EXPECT_FALSE(grep_target_requested({}, "items"));
}

TEST(GrepSource, NotesExcerptIsCutAtACharacterBoundary) {
  auto vault = velq::test::makeQuietLibraryIndex();
  DocumentMeta note = meta(1, "n.md", "obsidian:n.md");
  // The two-byte character takes bytes 199 and 200; the expected excerpt of 199 a's shows the cut
  // falls before it rather than between its bytes.
  note.notes = {std::string(199, 'a') + "\xC3\xA9" + std::string(100, 'b')};
  addLibraryPage(*vault, note, 1, "text");
  vault->sealAllForTest();
  GrepRequest r;
  r.source = "obsidian";
  r.targets = {"notes"};
  r.pattern = "b";
  // No library index is given; the obsidian source reads the vault alone.
  json result = velq::grep_indexes(nullptr, vault.get(), r);
  ASSERT_EQ(result["results"].size(), 1u);
  EXPECT_EQ(result["results"][0]["excerpt"], std::string(199, 'a'));
}

}  // namespace

namespace {

TEST(GrepSource, ReadsSnapshotsWhileTheIndexGrows) {
  // Greps run while pages are added and sealed: each holds its views, so
  // what it reads is never freed under it, and it sees whole files only as
  // far as they were sealed.
  auto library = velq::test::makeQuietLibraryIndex();
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 200; ++i) {
      DocumentMeta m = meta(100 + i, "K" + std::to_string(i), "file" + std::to_string(i));
      addLibraryPage(*library, m, 1, "needle page " + std::to_string(i));
      // Sealing every tenth page lets readers see the index grow in batches while more pages wait
      // unsealed.
      if (i % 10 == 9) library->sealPendingPages();
    }
    library->sealPendingPages();
    done = true;
  });
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&] {
      GrepRequest r;
      r.source = "zotero";
      r.targets = {"items"};
      r.pattern = "needle";
      // Every page holds needle, so every gathered document matches, and total is expected to stop
      // at k, here 50.
      r.k = 50;
      do {
        json result = velq::grep_indexes(library.get(), nullptr, r);
        const int64_t docs = result["scanned"]["docs"];
        EXPECT_EQ(result["total"], std::min<int64_t>(docs, 50));
      } while (!done);
    });
  }
  writer.join();
  for (auto& reader : readers) reader.join();
  GrepRequest r;
  r.source = "zotero";
  r.targets = {"items"};
  r.pattern = "needle";
  // Once the writer is done all 200 pages are sealed and gathered as zotero items, their file keys
  // having no source prefix.
  EXPECT_EQ(velq::grep_indexes(library.get(), nullptr, r)["scanned"]["docs"], 200);
}

}  // namespace
