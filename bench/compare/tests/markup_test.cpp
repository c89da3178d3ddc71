/*
 * Tests toPlainText for each markup kind it reads (HTML, underlined plain text, POD and roff) and
 * the HTML entity decoder. Each case pins both the extracted heading and the exact body text,
 * including how blocks are separated and how trailing white space is trimmed.
 */
#include "bench/compare/markup.h"

#include <gtest/gtest.h>

namespace velq::bench {
namespace {

TEST(HtmlToText, KeepsBodyTextAndDropsNavigationScriptsAndStyles) {
  const char* html =
      "<html><head><title>Ignored title</title><style>p{}</style></head><body>"
      "<div class=\"navheader\"><table><tr><td><a>Prev</a></td></tr></table><div>Up</div></div>"
      "<h1>Chapter <code>one</code></h1><p>First&nbsp;para &amp; more.</p>"
      "<script>var x = 1;</script><nav>menu</nav><p>Second &#x2014; &#233;t&eacute;</p>"
      "<div class=\"navfooter\">Next</div></body></html>";
  // The navheader and navfooter divs, script, style, nav and the head's title are all dropped. The
  // h1 gives the heading with its inline markup removed, and &nbsp; becomes U+00A0 rather than a
  // plain space.
  PlainText out = toPlainText(html, Markup::Html);
  EXPECT_EQ(out.heading, "Chapter one");
  EXPECT_EQ(out.text, "Chapter one\n\nFirst\u00A0para & more.\n\nSecond \u2014 \u00E9t\u00E9");
}

TEST(HtmlToText, FallsBackToTheTitleWithoutH1) {
  // Without an h1 the title element supplies the heading, with runs of white space collapsed and
  // both ends trimmed, and it does not appear in the text.
  PlainText out = toPlainText("<title>  The   Title </title><p>x</p>", Markup::Html);
  EXPECT_EQ(out.heading, "The Title");
  EXPECT_EQ(out.text, "x");
}

// Unknown names and a bare ampersand pass through unchanged. A numeric reference to the surrogate
// D800 becomes the replacement character, and an empty numeric reference is left as it is.
TEST(DecodeHtmlEntities, DecodesKnownAndNumericReferencesOnly) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"a &lt;b&gt; &quot;c&quot;", "a <b> \"c\""},
      {"&#65;&#x42;", "AB"},
      {"&unknown; & alone", "&unknown; & alone"},
      {"&#xD800;", "\uFFFD"},
      {"&#;", "&#;"},
  };
  for (const auto& c : cases) EXPECT_EQ(decodeHtmlEntities(c.in), c.want) << c.in;
}

TEST(PlainToText, TakesTheUnderlinedHeadingAndDropsDecorationLines) {
  // The = and - lines above and below headings are dropped, the label line stays, and four blank
  // lines collapse into one.
  PlainText out = toPlainText(".. _label:\n\n=====\nTitle\n=====\n\nSome text.\n\n\n\nMore\n------\n", Markup::Plain);
  EXPECT_EQ(out.heading, "Title");
  EXPECT_EQ(out.text, ".. _label:\n\nTitle\n\nSome text.\n\nMore");
}

TEST(PodToText, UsesTheNameParagraphAsHeadingAndStripsCodes) {
  PlainText out = toPlainText("=head1 NAME\n\nperlfoo - B<bold> and L<text|perlbar>\n\n=head1 DESCRIPTION\n\nC<code>.\n",
                              Markup::Pod);
  // Formatting codes keep their content, and L<text|target> keeps its target rather than its text.
  EXPECT_EQ(out.heading, "perlfoo - bold and perlbar");
  EXPECT_EQ(out.text, "NAME\n\nperlfoo - bold and perlbar\n\nDESCRIPTION\n\ncode.");
}

TEST(RoffToText, KeepsSectionTextAndStripsEscapes) {
  PlainText out = toPlainText(".TH LS 1\n.SH NAME\nls \\- list \\fBfiles\\fR\n.SH \"SEE ALSO\"\n.BR dir (1)\n",
                              Markup::Roff);
  EXPECT_EQ(out.heading, "ls - list files");
  EXPECT_EQ(out.text, "NAME\nls - list files\n\nSEE ALSO\ndir (1)");
}

}  // namespace
}  // namespace velq::bench
