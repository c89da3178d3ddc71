// "getItem", "getNotes", "getAnnotations", "getStandaloneNote" and
// "getContent" on group items, vault notes and library items: the result
// shapes, the failures with their messages, and content slices read with
// 64-bit offsets and limits that never split a character.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "common/json_util.h"
#include "item_fixture.h"
#include "rpc/rpc_endpoint.h"

namespace {

using nlohmann::json;
using velq::dump_json;
using velq::test::ItemSources;
using velq::test::kGroup;

// Every item method takes these two members. The id is a std::string, so ids with an embedded NUL
// reach the call whole.
json params(const std::string& source, const std::string& id) { return {{"source", source}, {"id", id}}; }

// dump_json is compared as exact text, so each expected object lists its keys alphabetically, the
// order nlohmann's default object keeps. "year" comes out as 2019 for the date "2019-03" and as
// null for "Spring edition". ITEMS-NOYEAR reports "totalPages" 0 even though one page was added,
// because "extra" echoes the stored metadata, which never set it.
TEST_F(ItemSources, GetItemShapesPerSource) {
  struct Case {
    std::string source, id;
    // Adjacent raw literals join into one string, so a long expected object can be split across
    // lines without escaping quotes.
    const char* item;
  } cases[] = {
      {"zotero", "ITEMS-FULL",
       R"({"abstractNote":"Abs","collections":["C1"],"creators":[{"creatorType":"author","name":"Ada"},)"
       R"({"creatorType":"author","name":"Bob"}],"date":"2019-03","doi":null,"extra":{"fileName":"full.pdf",)"
       R"("publisher":"P","references":"R","totalPages":3},"id":"ITEMS-FULL","itemType":"document","tags":["t1"],)"
       R"("title":"T","url":null,"year":2019})"},
      // A date without a year: "year" null, "date" kept.
      {"zotero", "ITEMS-NOYEAR",
       R"({"abstractNote":null,"collections":[],"creators":[{"creatorType":"author","name":"Ada"},)"
       R"({"creatorType":"author","name":"Bob"}],"date":"Spring edition","doi":null,"extra":{"fileName":"",)"
       R"("publisher":"P","references":"","totalPages":0},"id":"ITEMS-NOYEAR","itemType":"document","tags":[],)"
       R"("title":"T","url":null,"year":null})"},
      // An empty date: both null.
      {"zotero", "ITEMS-BARE",
       R"({"abstractNote":null,"collections":[],"creators":[],"date":null,"doi":null,"extra":{"fileName":"",)"
       R"("publisher":"","references":"","totalPages":0},"id":"ITEMS-BARE","itemType":"document","tags":[],)"
       R"("title":"Bare","url":null,"year":null})"},
      // Vault arrays come back with ordinary spaces.
      {"obsidian", "notes/n1.md",
       R"({"abstractNote":null,"collections":["Folder A"],"creators":[],"date":"2020-01-01","doi":null,)"
       R"("extra":{"fileName":"n1.md","totalPages":2},"id":"notes/n1.md","itemType":"note",)"
       R"("tags":["machine learning"],"title":"Note one","url":null,"year":2020})"},
      {"obsidian", "notes/n2.md",
       R"({"abstractNote":null,"collections":[],"creators":[],"date":null,"doi":null,)"
       R"("extra":{"fileName":"","totalPages":0},"id":"notes/n2.md","itemType":"note",)"
       R"("tags":[],"title":"Undated","url":null,"year":null})"},
      // Group members as pushed; its own "url" and "DOI" are not reported.
      {kGroup, "G1",
       R"({"abstractNote":"GA","collections":["GC"],"creators":[{"creatorType":"author","firstName":"X",)"
       R"("lastName":"Y"},{"name":"Z"},5,"W",{"firstName":"only"}],"date":"2021-05-01","doi":null,"extra":{},)"
       R"("id":"G1","itemType":"journalArticle","tags":[{"tag":"g"}],"title":"Group title","url":null,"year":2021})"},
      // Members of the wrong types read as absent.
      {kGroup, "G2",
       R"({"abstractNote":null,"collections":[],"creators":[],"date":null,"doi":null,"extra":{},"id":"G2",)"
       R"("itemType":"document","tags":[],"title":null,"url":null,"year":null})"},
  };
  for (const auto& c : cases) {
    // All cases share one assertion, so the trace names the source and id of a failing case.
    SCOPED_TRACE(c.source + " " + c.id);
    EXPECT_EQ(dump_json(call("getItem", params(c.source, c.id))), c.item);
  }
}

// A note's id is "<item>::note:<n>", where n is its position in the stored list. Empty notes are
// dropped but still counted, so ITEMS-FULL's notes "first", "" and "second" get the ids 0 and 2. A
// library item's single annotation string becomes one highlight with a null color, comment and
// page.
TEST_F(ItemSources, NotesAndAnnotationsPerSource) {
  struct Case {
    std::string method, source, id;
    const char* result;
  } cases[] = {
      // Positions count the skipped empty note.
      {"getNotes", "zotero", "ITEMS-FULL",
       R"({"notes":[{"dateAdded":null,"html":"first","id":"ITEMS-FULL::note:0","tags":[],"text":"first"},)"
       R"({"dateAdded":null,"html":"second","id":"ITEMS-FULL::note:2","tags":[],"text":"second"}]})"},
      {"getNotes", "zotero", "ITEMS-BARE", R"({"notes":[]})"},
      {"getNotes", kGroup, "G1",
       R"({"notes":[{"dateAdded":null,"html":"<p>hi</p>","id":"G1::note:0","tags":[],"text":"<p>hi</p>"}]})"},
      {"getNotes", kGroup, "G2", R"({"notes":[]})"},
      // The vault has none and does not look the id up.
      {"getNotes", "obsidian", "notes/n1.md", R"({"notes":[]})"},
      {"getNotes", "obsidian", "no/such.md", R"({"notes":[]})"},
      {"getAnnotations", "zotero", "ITEMS-FULL",
       R"({"annotations":[{"color":null,"comment":null,"id":"ITEMS-FULL::annotation","page":null,)"
       R"("text":"marked","type":"highlight"}]})"},
      {"getAnnotations", "zotero", "ITEMS-BARE", R"({"annotations":[]})"},
      {"getAnnotations", kGroup, "G1",
       R"({"annotations":[{"color":"#ff0","comment":"c","id":"G1::annotation","page":4,"text":"hl",)"
       R"("type":"highlight"}]})"},
      // A float page and members of other types are null.
      {"getAnnotations", kGroup, "G2",
       R"({"annotations":[{"color":null,"comment":null,"id":"G2::annotation","page":null,"text":"x",)"
       R"("type":"highlight"}]})"},
      {"getAnnotations", kGroup, "G3", R"({"annotations":[]})"},
      {"getAnnotations", "obsidian", "no/such.md", R"({"annotations":[]})"},
  };
  for (const auto& c : cases) {
    // The method joins the trace because both methods are checked against the same source and id
    // pairs.
    SCOPED_TRACE(c.method + " " + c.source + " " + c.id);
    EXPECT_EQ(dump_json(call(c.method, params(c.source, c.id))), c.result);
  }
}

TEST_F(ItemSources, FailuresAndTheirMessages) {
  // A deleted group member fails exactly like an absent one, whichever of the four methods asks.
  const std::string deleted = "item_not_found: unknown item \"GDEL\" in \"zotero-group:7\"";
  const std::string standalone = "item_not_found: standalone notes are not indexed by this core";
  // The length argument is needed because a plain literal would stop at the NUL. Passing 7 keeps
  // K, E, Y, the NUL, p, r and e.
  const std::string nul("KEY\0pre", 7);
  struct Case {
    const char* method;
    json params;
    std::string failure;
  } cases[] = {
      {"getItem", params("zotero", "NOPE"), "item_not_found: unknown item \"NOPE\""},
      {"getNotes", params("zotero", "NOPE"), "item_not_found: unknown item \"NOPE\""},
      {"getAnnotations", params("zotero", "NOPE"), "item_not_found: unknown item \"NOPE\""},
      {"getItem", params("zotero", "ITEMS"), "item_not_found: unknown item \"ITEMS\""},  // keys match whole
      {"getItem", params("obsidian", "no/such.md"), "item_not_found: unknown item \"no/such.md\" in \"obsidian\""},
      {"getItem", params(kGroup, "GDEL"), deleted},
      {"getNotes", params(kGroup, "GDEL"), deleted},
      {"getAnnotations", params(kGroup, "GDEL"), deleted},
      {"getContent", params(kGroup, "GDEL"), deleted},
      {"getItem", params("zotero-group:8", "G1"), "item_not_found: unknown item \"G1\" in \"zotero-group:8\""},
      // Content of an unknown library or vault id names no source.
      {"getContent", params("zotero", "NOPE"), "item_not_found: unknown item \"NOPE\""},
      {"getContent", params("obsidian", "no/such.md"), "item_not_found: unknown item \"no/such.md\""},
      {"getContent", params(kGroup, "G2"), "no_attachment: no readable content for \"G2\""},
      // Ids are quoted as JSON: a NUL in one neither cuts the text short nor
      // hides what follows it.
      {"getItem", params("zotero", nul), "item_not_found: unknown item \"KEY\\u0000pre\""},
      {"getItem", params("obsidian", nul), "item_not_found: unknown item \"KEY\\u0000pre\" in \"obsidian\""},
      {"getItem", params(kGroup, nul), "item_not_found: unknown item \"KEY\\u0000pre\" in \"zotero-group:7\""},
      // So are source names: a group id with a NUL and quotes is written whole.
      {"getItem", params(std::string("zotero-group:pre\0D\"q\"", 21), "X"),
       "item_not_found: unknown item \"X\" in \"zotero-group:pre\\u0000D\\\"q\\\"\""},
      {"getCitation", {{"source", std::string("zotero-group:a\0b", 16)}, {"id", "X"}, {"format", "bibtex"}},
       "item_not_found: unknown item \"X\" in \"zotero-group:a\\u0000b\""},
      {"getContent", params("zotero", nul), "item_not_found: unknown item \"KEY\\u0000pre\""},
      {"getContent", params("obsidian", "a\"b\n.md"), "item_not_found: unknown item \"a\\\"b\\n.md\""},
      {"getStandaloneNote", params("zotero", "ITEMS-FULL"), standalone},
      {"getStandaloneNote", params(kGroup, "G3"), standalone},
      {"getStandaloneNote", params("obsidian", "anything"), standalone},
      // The source is checked first, then the id.
      {"getStandaloneNote", {{"source", "zotero"}}, "invalid_params: params.id (non-empty string) is required"},
      {"getStandaloneNote", {{"id", "x"}}, "invalid_params: params.source (string) is required"},
      {"getItem", {{"source", "zotero"}, {"id", ""}}, "invalid_params: params.id (non-empty string) is required"},
      {"getContent", {{"source", "zotero"}, {"id", 5}}, "invalid_params: params.id (non-empty string) is required"},
      {"getNotes", {{"source", "zotero"}, {"id", nullptr}}, "invalid_params: params.id (non-empty string) is required"},
      {"getNotes", {{"source", 3}}, "invalid_params: params.source (string) is required"},
      {"getItem", params("all", "x"), "source_unknown: unknown source \"all\""},
      {"getAnnotations", {{"source", "Zotero"}}, "source_unknown: unknown source \"Zotero\""},
  };
  // failure() yields "code: message" or "no error". Streaming the method and params identifies
  // which of the shared-assertion cases failed.
  for (const auto& c : cases) EXPECT_EQ(failure(c.method, c.params), c.failure) << c.method << " " << c.params;
}

// The empty folder makes the vault unknown for all five methods. That includes getStandaloneNote,
// which otherwise refuses every source, so the source check runs before that refusal.
TEST_F(ItemSources, WithoutAVaultFolderTheVaultIsAnUnknownSource) {
  quillmere_rpc::set_vault_folder_reader([] { return std::string(); });
  for (const char* method : {"getItem", "getNotes", "getAnnotations", "getContent", "getStandaloneNote"})
    EXPECT_EQ(failure(method, params("obsidian", "notes/n1.md")),
              "source_unknown: unknown source \"obsidian\" (no vault configured)")
        << method;
}

// Pages are joined in page order with "\n\n", whatever order they were added in. For ITEMS-FULL
// that is "a" + "\n\n" + "" + "\n\n" + "b" = 1 + 2 + 0 + 2 + 1 = 6 bytes. totalLength counts
// bytes: G3's "standalone " is 11 bytes and the euro sign adds 3, giving 14.
TEST_F(ItemSources, ContentShapesPerSource) {
  struct Case {
    std::string source, id;
    const char* content;
  } cases[] = {
      // Pages a, "" and b in page order: the empty page adds one separator.
      {"zotero", "ITEMS-FULL", R"({"kind":"document","nextOffset":null,"offset":0,"text":"a\n\n\n\nb","totalLength":6})"},
      {"obsidian", "notes/n1.md",
       R"({"kind":"document","nextOffset":null,"offset":0,"text":"first\n\nsecond","totalLength":13})"},
      {kGroup, "G1",
       R"({"createdAt":null,"kind":"note","nextOffset":null,"noteType":"child","offset":0,"parentId":"P1",)"
       R"("tags":[{"tag":"g"}],"text":"<p>hi</p>","totalLength":9})"},
      // An empty "parentKey" is no parent.
      {kGroup, "G3",
       R"({"createdAt":null,"kind":"note","nextOffset":null,"noteType":"standalone","offset":0,"parentId":null,)"
       R"("tags":["n"],"text":"standalone )" "\xE2\x82\xAC" R"(","totalLength":14})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source + " " + c.id);
    EXPECT_EQ(dump_json(call("getContent", params(c.source, c.id))), c.content);
  }
}

// ITEMS-NOYEAR's text is "hello world!", 12 bytes. Offset 5 with limit 5 takes bytes 5 to 9, "
// worl", and points next at 10. Offset 10 has only "d!" left, so nextOffset is null.
TEST_F(ItemSources, ContentSlicesReadOffsetAndLimitAs64BitIntegers) {
  // An offset of uint64 max is answered with this clamped value and empty text.
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  // The empty text expected at this offset shows the whole value is read. A cut to 5 would return
  // " worl" instead.
  const json two32plus5 = int64_t{4294967301};  // 5 when cut to 32 bits
  struct Case {
    json offset, limit;  // null: not sent
    const char* text;
    json offsetOut, next;
  } cases[] = {
      {0, 5, "hello", 0, 5},
      {5, 5, " worl", 5, 10},
      {10, 5, "d!", 10, nullptr},
      {-3, 5, "hello", 0, 5},          // negative: from 0
      {2.5, 5, "hello", 0, 5},         // not an integer: from 0
      {"5", 5, "hello", 0, 5},
      {true, 5, "hello", 0, 5},
      {nullptr, 5, "hello", 0, 5},
      {7, 0, "orld!", 7, nullptr},     // 0: the rest
      {7, -4, "orld!", 7, nullptr},
      {7, 2.0, "orld!", 7, nullptr},   // a float limit is no limit
      {7, nullptr, "orld!", 7, nullptr},
      {12, 5, "", 12, nullptr},        // at the end
      {two32plus5, 5, "", two32plus5, nullptr},
      {json(std::numeric_limits<uint64_t>::max()), 1, "", kMax, nullptr},  // clamped
      {3, two32plus5, "lo world!", 3, nullptr},
      {3, json(std::numeric_limits<uint64_t>::max()), "lo world!", 3, nullptr},
  };
  for (const auto& c : cases) {
    json p = params("zotero", "ITEMS-NOYEAR");
    // Null fields are left out rather than sent as null, so the null cases exercise a missing
    // member.
    if (!c.offset.is_null()) p["offset"] = c.offset;
    if (!c.limit.is_null()) p["limit"] = c.limit;
    SCOPED_TRACE(p.dump());
    json content = call("getContent", p);
    EXPECT_EQ(content["text"], c.text);
    EXPECT_EQ(content["offset"], c.offsetOut);
    EXPECT_EQ(content["nextOffset"], c.next);
    // totalLength is the full text's size on every slice, not the slice's size.
    EXPECT_EQ(content["totalLength"], 12);
  }
}

// ITEMS-BARE is 8 bytes. An end that lands inside a character moves back: 0 with limit 2 gives
// "a", and next is 1. A start inside a character moves back to its first byte: 2 becomes 1, and 6
// becomes 4. When no whole character would fit, the whole character is returned anyway: offset 4
// with limit 1 gives the euro sign and next 7.
TEST_F(ItemSources, ContentSlicesNeverSplitACharacter) {
  // a | n-tilde (bytes 1-2) | b | euro (bytes 4-6) | c
  struct Case {
    std::string source, id;
    int64_t offset, limit;
    const char* text;
    // This is where the slice really began after being moved back, which may be before the
    // requested offset.
    int64_t offsetOut;
    json next;
  } cases[] = {
      {"zotero", "ITEMS-BARE", 0, 2, "a", 0, 1},
      {"zotero", "ITEMS-BARE", 2, 1, "\xC3\xB1", 1, 3},          // from inside a character
      {"zotero", "ITEMS-BARE", 0, 5, "a\xC3\xB1" "b", 0, 4},
      {"zotero", "ITEMS-BARE", 4, 1, "\xE2\x82\xAC", 4, 7},     // a limit shorter than the character
      {"zotero", "ITEMS-BARE", 6, 0, "\xE2\x82\xAC" "c", 4, nullptr},
      {kGroup, "G3", 12, 1, "\xE2\x82\xAC", 11, nullptr},
  };
  for (const auto& c : cases) {
    json p = params(c.source, c.id);
    // Both values are always sent here, unlike the previous test where null meant absent.
    p["offset"] = c.offset;
    p["limit"] = c.limit;
    SCOPED_TRACE(p.dump());
    json content = call("getContent", p);
    EXPECT_EQ(content["text"], c.text);
    EXPECT_EQ(content["offset"], c.offsetOut);
    EXPECT_EQ(content["nextOffset"], c.next);
  }
  // Every reply is valid UTF-8, so none is rewritten on its way out.
  json p = params("zotero", "ITEMS-BARE");
  // Byte 5 is inside the euro sign (bytes 4 to 6). The reply therefore has to widen the slice to
  // bytes 4 to 6 rather than send a lone continuation byte.
  p["offset"] = 5;
  p["limit"] = 1;
  // This goes through the full JSON-RPC 2.0 envelope, so the body is serialized by the endpoint
  // rather than by dump_json.
  json request = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "getContent"}, {"params", p}};
  quillmere_rpc::RpcHttpReply reply = quillmere_rpc::handle_rpc_body(request.dump());
  // The parsed result text equals the three-byte character, so the endpoint carried it through
  // unaltered.
  EXPECT_EQ(json::parse(reply.body)["result"]["text"], "\xE2\x82\xAC") << reply.body;
}

// The first getItem fills the metadata cache from the original vault index. After that, only the
// pages disappear.
TEST_F(ItemSources, ContentOfAKnownNoteWhosePagesAreGoneIsNoAttachment) {
  // The vault was rebuilt empty after its records were cached.
  ASSERT_EQ(call("getItem", params("obsidian", "notes/n1.md"))["title"], "Note one");
  // The new provider hands out an empty index, while the cached records still list notes/n1.md.
  std::shared_ptr<InvertedIndex> empty = velq::test::makeQuietLibraryIndex();
  velq::set_vault_index_provider([empty] { return empty; });
  // An id that is still in the cached records but has no pages fails as no_attachment.
  EXPECT_EQ(failure("getContent", params("obsidian", "notes/n1.md")),
            "no_attachment: no indexed text for \"notes/n1.md\"");
  // An id that was never cached stays item_not_found, so the two failures are told apart by the
  // cache.
  EXPECT_EQ(failure("getContent", params("obsidian", "no/such.md")), "item_not_found: unknown item \"no/such.md\"");
}

// GBAD's "itemType" is the number 5. Reading it as a string throws a JSON type error, and the
// endpoint turns that into an error reply instead of a domain failure.
TEST_F(ItemSources, AStoredValueOfTheWrongTypeIsAnInternalError) {
  json request = {{"jsonrpc", "2.0"}, {"id", 9}, {"method", "getItem"}, {"params", params(kGroup, "GBAD")}};
  json reply = json::parse(quillmere_rpc::handle_rpc_body(request.dump()).body);
  // The request id is echoed, even on an internal error.
  EXPECT_EQ(reply["id"], 9);
  // -32603 is JSON-RPC's standard code for an internal error. The domain-level code travels
  // separately in error.data.code.
  EXPECT_EQ(reply["error"]["code"], -32603);
  EXPECT_EQ(reply["error"]["data"]["code"], "core_error");
  // Only the type-error wording is checked, so other text in the message may change freely.
  EXPECT_NE(reply["error"]["message"].get<std::string>().find("type must be string"), std::string::npos) << reply;
}

// The expected body is exact text, with the top-level keys in sorted order: id, jsonrpc, result.
TEST_F(ItemSources, RepliesThroughTheEndpointCarryTheResult) {
  json request = {{"jsonrpc", "2.0"}, {"id", "n"}, {"method", "getNotes"}, {"params", params(kGroup, "G1")}};
  EXPECT_EQ(quillmere_rpc::handle_rpc_body(request.dump()).body,
            R"({"id":"n","jsonrpc":"2.0","result":{"notes":[{"dateAdded":null,"html":"<p>hi</p>",)"
            R"("id":"G1::note:0","tags":[],"text":"<p>hi</p>"}]}})");
}

}  // namespace
