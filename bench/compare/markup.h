#pragma once
// Turns the documentation formats found in Debian's doc packages into plain
// text plus the first section heading (which becomes a corpus file's title).
// The conversions are deliberately rough: the benchmark needs realistic
// running text, not a faithful rendering.

#include <string>
#include <string_view>

namespace velq::bench {

enum class Markup {
  Plain,  // reStructuredText, AsciiDoc, plain text
  Html,
  Pod,
  Roff,  // man pages
};

struct PlainText {
  std::string heading;  // first section heading, empty when none was seen
  std::string text;     // lines of text, blank-line runs collapsed
};

PlainText toPlainText(std::string_view source, Markup markup);

// Decodes the HTML character references (&amp; &#233; &#x2014; ...) of a text;
// unknown named references stay as written.
std::string decodeHtmlEntities(std::string_view text);

}  // namespace velq::bench
