#include "textindex/list_field.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using List = std::vector<std::string>;

TEST(ListField, RoundTripsWithEscapes) {
  struct Case {
    List items;
    std::string joined;
  };
  const Case cases[] = {
      {{}, ""},
      {{"a"}, "a"},
      {{"alpha", "beta"}, "alpha beta"},  // unchanged from the unescaped layout
      {{"Jane Doe", "Smith"}, "Jane\\ Doe Smith"},
      {{"C:\\dir\\"}, "C:\\\\dir\\\\"},
      {{"a \\ b"}, "a\\ \\\\\\ b"},
      {{"", "a"}, " a"},
      {{"a", "", "b"}, "a  b"},
      {{" "}, "\\ "},
      {{"x", " lead", "trail "}, "x \\ lead trail\\ "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.joined);
    EXPECT_EQ(velq::joinListField(c.items), c.joined);
    EXPECT_EQ(velq::splitListField(c.joined), c.items);
  }
}

TEST(ListField, SplitRules) {
  struct Case {
    std::string joined;
    List items;
  };
  const Case cases[] = {
      {"a  b", {"a", "", "b"}},      // two spaces: an empty item between
      {" a", {"", "a"}},             // leading space: an empty first item
      {"a ", {"a"}},                 // trailing space: no empty last item
      {"a  ", {"a", ""}},
      {" ", {""}},
      {"", {}},
      {"tag1 tag2 tag3", {"tag1", "tag2", "tag3"}},  // strings from before escaping
      {"end\\", {"end\\"}},                          // a final backslash stands for itself
      {"\\a\\b", {"ab"}},                            // any escaped byte is literal
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.joined);
    EXPECT_EQ(velq::splitListField(c.joined), c.items);
  }
}

}  // namespace
