// "getCitation" on library items, vault notes and group items: the fields
// each source gives, the three layouts with and without year, authors and
// publisher, the echo of "format" and "style", and the order of the checks.

#include <gtest/gtest.h>

#include <string>

#include "common/json_util.h"
#include "item_fixture.h"

namespace {

using nlohmann::json;
using velq::test::ItemSources;
using velq::test::kGroup;

// Builds the params for getCitation from exactly three keys. "style" is left out, so each call
// made from these params alone expects "style" to come back null.
json cite(const std::string& source, const std::string& id, const std::string& format) {
  return {{"source", source}, {"id", id}, {"format", format}};
}

// Each case runs getCitation once and checks three things: the format is echoed, "style" is null,
// and the citation matches. In "bibtex", an item with a year is an @article with a year line, and
// one without a year falls back to @misc. In "formatted", two authors are joined as "Ada & Bob"
// and three as "Ada, Bob & Cy". A missing year prints "(n.d.)". With no authors the text opens
// straight at the parenthesis, as in "(n.d.). Bare.".
TEST_F(ItemSources, CitationsPerSourceAndLayout) {
  struct Case {
    std::string source, id, format;
    // For csljson the expected text has its keys in sorted order: author, id, issued, note,
    // publisher, title, type. The comparison therefore rests on dump_json writing keys in that
    // order.
    const char* citation;  // the string itself, or the CSL-JSON object's text
  } cases[] = {
      {"zotero", "ITEMS-FULL", "bibtex",
       "@article{ITEMS-FULL,\n  author = {Ada and Bob},\n  title = {T},\n  year = {2019},\n  publisher = {P},\n}\n"},
      {"zotero", "ITEMS-NOYEAR", "bibtex",
       "@misc{ITEMS-NOYEAR,\n  author = {Ada and Bob},\n  title = {T},\n  publisher = {P},\n}\n"},
      {"zotero", "ITEMS-BARE", "bibtex", "@misc{ITEMS-BARE,\n  title = {Bare},\n}\n"},
      {"zotero", "ITEMS-FULL", "formatted", "Ada & Bob (2019). T. P."},
      {"zotero", "ITEMS-THREE", "formatted", "Ada, Bob & Cy (2019). T. P."},
      {"zotero", "ITEMS-NOYEAR", "formatted", "Ada & Bob (n.d.). T. P."},
      {"zotero", "ITEMS-BARE", "formatted", "(n.d.). Bare."},
      // "note" carries the references only when there are any.
      {"zotero", "ITEMS-FULL", "csljson",
       R"({"author":[{"literal":"Ada"},{"literal":"Bob"}],"id":"ITEMS-FULL","issued":{"date-parts":[[2019]]},)"
       R"("note":"R","publisher":"P","title":"T","type":"article-journal"})"},
      {"zotero", "ITEMS-THREE", "csljson",
       R"({"author":[{"literal":"Ada"},{"literal":"Bob"},{"literal":"Cy"}],"id":"ITEMS-THREE",)"
       R"("issued":{"date-parts":[[2019]]},"publisher":"P","title":"T","type":"article-journal"})"},
      {"zotero", "ITEMS-BARE", "csljson", R"({"author":[],"id":"ITEMS-BARE","title":"Bare","type":"article-journal"})"},
      // Vault notes: a title and a date, no authors or publisher.
      {"obsidian", "notes/n1.md", "formatted", "(2020). Note one."},
      {"obsidian", "notes/n2.md", "formatted", "(n.d.). Undated."},
      {"obsidian", "notes/n1.md", "bibtex", "@article{notes/n1.md,\n  title = {Note one},\n  year = {2020},\n}\n"},
      {"obsidian", "notes/n1.md", "csljson",
       R"({"author":[],"id":"notes/n1.md","issued":{"date-parts":[[2020]]},"title":"Note one","type":"article-journal"})"},
      // Group creators: a "name", else a "lastName", or a string; others skipped.
      {kGroup, "G1", "formatted", "Y, Z & W (2021). Group title."},
      {kGroup, "G1", "bibtex", "@article{G1,\n  author = {Y and Z and W},\n  title = {Group title},\n  year = {2021},\n}\n"},
      {kGroup, "G1", "csljson",
       R"({"author":[{"literal":"Y"},{"literal":"Z"},{"literal":"W"}],"id":"G1","issued":{"date-parts":[[2021]]},)"
       R"("title":"Group title","type":"article-journal"})"},
      // A title and a date that are not strings are empty.
      {kGroup, "G2", "formatted", "(n.d.). ."},
      {kGroup, "G2", "bibtex", "@misc{G2,\n  title = {},\n}\n"},
  };
  for (const auto& c : cases) {
    // Tags any failing expectation with the source, id and format, so a failure in the table
    // points back to its case.
    SCOPED_TRACE(c.source + " " + c.id + " " + c.format);
    json result = call("getCitation", cite(c.source, c.id, c.format));
    EXPECT_EQ(result["format"], c.format);
    // No case sets "style", so a missing style must come back as an explicit null rather than an
    // absent key.
    EXPECT_EQ(result["style"], nullptr);
    // A csljson citation is a JSON object, not a string, so it is serialized before it is compared
    // with the expected text. The other two formats compare the string directly.
    if (c.format == "csljson")
      EXPECT_EQ(velq::dump_json(result["citation"]), c.citation);
    else
      EXPECT_EQ(result["citation"], c.citation);
  }
}

// A string style is echoed as given. The exact reply also shows that a formatted citation carries
// only the citation, format and style keys.
TEST_F(ItemSources, CitationStyleIsOnlyEchoedWhenAString) {
  json p = cite("zotero", "ITEMS-FULL", "formatted");
  p["style"] = "apa";
  EXPECT_EQ(velq::dump_json(call("getCitation", p)),
            R"({"citation":"Ada & Bob (2019). T. P.","format":"formatted","style":"apa"})");
  // A number, a null and an array holding a string all come back as a null style. Only a plain
  // string is echoed.
  for (const json& style : {json(5), json(nullptr), json::array({"apa"})}) {
    p["style"] = style;
    EXPECT_EQ(call("getCitation", p)["style"], nullptr) << style;
  }
}

TEST_F(ItemSources, CitationFailuresInTheOrderOfTheChecks) {
  // "required" covers a format that is missing, null or not a string. "mustBe" covers a string
  // outside the three names. That check is exact, so case ("BibTeX"), an empty string and a
  // trailing space all fail.
  const std::string required = "invalid_params: params.format (bibtex | csljson | formatted) is required";
  const std::string mustBe = "invalid_params: params.format must be bibtex, csljson or formatted";
  // The null and number variants are copies of this object, so they differ from it only in
  // "format".
  json noFormat = {{"source", "zotero"}, {"id", "ITEMS-FULL"}};
  json nullFormat = noFormat;
  nullFormat["format"] = nullptr;
  json numberFormat = noFormat;
  numberFormat["format"] = 1;
  struct Case {
    json params;
    std::string failure;
  } cases[] = {
      {noFormat, required},
      {nullFormat, required},
      {numberFormat, required},
      {cite("zotero", "ITEMS-FULL", "BibTeX"), mustBe},
      {cite("zotero", "ITEMS-FULL", ""), mustBe},
      {cite("zotero", "ITEMS-FULL", "bibtex "), mustBe},
      {cite("zotero", "ITEMS-FULL", "apa"), mustBe},
      // The format is checked before the item, the id before the format.
      {cite("zotero", "NOPE", "BibTeX"), mustBe},
      {{{"source", "zotero"}, {"format", "BibTeX"}}, "invalid_params: params.id (non-empty string) is required"},
      {{{"id", "x"}, {"format", "bibtex"}}, "invalid_params: params.source (string) is required"},
      {cite("all", "x", "bibtex"), "source_unknown: unknown source \"all\""},
      {cite("zotero", "NOPE", "bibtex"), "item_not_found: unknown item \"NOPE\""},
      {cite("obsidian", "no/such.md", "csljson"), "item_not_found: unknown item \"no/such.md\" in \"obsidian\""},
      {cite(kGroup, "GDEL", "formatted"), "item_not_found: unknown item \"GDEL\" in \"zotero-group:7\""},
  };
  // Streams the params when an expectation fails, since several cases share the same expected
  // message.
  for (const auto& c : cases) EXPECT_EQ(failure("getCitation", c.params), c.failure) << c.params;
}

}  // namespace
