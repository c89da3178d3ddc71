// The three citation layouts, written from their fields: with and without
// year, authors and publisher, and fields copied without escaping.

#include "library/citation.h"

#include <gtest/gtest.h>

#include <string>

#include "common/json_util.h"

namespace {

using velq::CitationFields;

// Every field set; the other cases are built by removing fields from this one.
CitationFields full() {
  CitationFields f;
  f.title = "T";
  f.authors = {"Ada", "Bob"};
  f.year = 2019;
  f.publisher = "P";
  f.references = "R";
  return f;
}

// One field set with the expected output of each of the three layouts.
struct Case {
  const char* name;
  CitationFields fields;
  const char* bibtex;
  const char* csljson;
  const char* formatted;
};

// Each flag keeps its field when true. A year of 0 counts as no year.
CitationFields without(CitationFields f, bool authors, bool year, bool publisher) {
  if (!authors) f.authors.clear();
  if (!year) f.year = 0;
  if (!publisher) f.publisher.clear();
  return f;
}

// What the cases show. Without a year, the BibTeX entry type becomes @misc, CSL drops "issued",
// and the formatted text shows "(n.d.)". Without a publisher, that line and the final sentence
// disappear. Without authors, BibTeX drops the author line, CSL keeps an empty list, and the
// formatted text starts at "(". Two authors are joined with " & "; three use ", " and then " & ".
// References appear only as the CSL "note". A title is always written, even when empty.
TEST(Citation, EveryLayoutWithAndWithoutYearAuthorsAndPublisher) {
  CitationFields three = full();
  three.authors.push_back("Cy");
  // Keeps authors and year and drops the publisher; the authors are then replaced by a single
  // name.
  CitationFields one = without(full(), true, true, false);
  one.authors = {"Solo"};
  // Only the citation key is left once references and title are cleared too.
  CitationFields bare = without(full(), false, false, false);
  bare.references.clear();
  bare.title.clear();

  const Case cases[] = {
      {"full", full(),
       "@article{K1,\n  author = {Ada and Bob},\n  title = {T},\n  year = {2019},\n  publisher = {P},\n}\n",
       R"({"author":[{"literal":"Ada"},{"literal":"Bob"}],"id":"K1","issued":{"date-parts":[[2019]]},)"
       R"("note":"R","publisher":"P","title":"T","type":"article-journal"})",
       "Ada & Bob (2019). T. P."},
      {"three authors", three,
       "@article{K1,\n  author = {Ada and Bob and Cy},\n  title = {T},\n  year = {2019},\n  publisher = {P},\n}\n",
       R"({"author":[{"literal":"Ada"},{"literal":"Bob"},{"literal":"Cy"}],"id":"K1","issued":{"date-parts":[[2019]]},)"
       R"("note":"R","publisher":"P","title":"T","type":"article-journal"})",
       "Ada, Bob & Cy (2019). T. P."},
      {"one author, no publisher", one,
       "@article{K1,\n  author = {Solo},\n  title = {T},\n  year = {2019},\n}\n",
       R"({"author":[{"literal":"Solo"}],"id":"K1","issued":{"date-parts":[[2019]]},"note":"R","title":"T",)"
       R"("type":"article-journal"})",
       "Solo (2019). T."},
      {"no year", without(full(), true, false, true),
       "@misc{K1,\n  author = {Ada and Bob},\n  title = {T},\n  publisher = {P},\n}\n",
       R"({"author":[{"literal":"Ada"},{"literal":"Bob"}],"id":"K1","note":"R","publisher":"P","title":"T",)"
       R"("type":"article-journal"})",
       "Ada & Bob (n.d.). T. P."},
      {"no authors", without(full(), false, true, true),
       "@article{K1,\n  title = {T},\n  year = {2019},\n  publisher = {P},\n}\n",
       R"({"author":[],"id":"K1","issued":{"date-parts":[[2019]]},"note":"R","publisher":"P","title":"T",)"
       R"("type":"article-journal"})",
       "(2019). T. P."},
      {"nothing but the key", bare, "@misc{K1,\n  title = {},\n}\n",
       R"({"author":[],"id":"K1","title":"","type":"article-journal"})", "(n.d.). ."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(velq::bibtex_citation("K1", c.fields), c.bibtex);
    // Compared as dumped text, so key order and spacing matter; the expected strings list the keys
    // alphabetically.
    EXPECT_EQ(velq::dump_json(velq::csljson_citation("K1", c.fields)), c.csljson);
    EXPECT_EQ(velq::formatted_citation(c.fields), c.formatted);
  }
}

// Braces, quotes, backslashes, apostrophes, commas and multi-byte characters pass through every
// layout unchanged.
TEST(Citation, FieldsAreCopiedWithoutEscaping) {
  CitationFields f;
  f.title = "A {braced} \"quoted\" back\\slash caf\xC3\xA9";
  f.authors = {"O'Brien, J.", "M\xC3\xBCller"};
  f.year = 1999;
  f.publisher = "P & Q}";
  // The citation key is inserted as given, even with its ',' and '}'.
  EXPECT_EQ(velq::bibtex_citation("key:with,odd}chars", f),
            "@article{key:with,odd}chars,\n  author = {O'Brien, J. and M\xC3\xBCller},\n"
            "  title = {A {braced} \"quoted\" back\\slash caf\xC3\xA9},\n  year = {1999},\n"
            "  publisher = {P & Q}},\n}\n");
  EXPECT_EQ(velq::formatted_citation(f),
            "O'Brien, J. & M\xC3\xBCller (1999). A {braced} \"quoted\" back\\slash caf\xC3\xA9. P & Q}.");
  // CSL is checked as JSON values here, so any escaping done when dumping does not matter.
  nlohmann::json csl = velq::csljson_citation("k", f);
  EXPECT_EQ(csl["title"], f.title);
  EXPECT_EQ(csl["author"][1]["literal"], "M\xC3\xBCller");
}

}  // namespace
