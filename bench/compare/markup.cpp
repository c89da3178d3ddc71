/*
 * Converts Plain, HTML, POD and roff sources into a PlainText of running text plus one heading,
 * and toPlainText picks the converter from the markup. Each line-based converter splits its input
 * with forEachLine and pushes the lines it keeps into a LineSink, which trims them and leaves at
 * most one blank line between paragraphs. Each converter keeps only the first heading it finds.
 * The HTML path differs: HtmlStripper buffers the text between tags and decodes character
 * references through decodeHtmlEntities whenever a tag arrives. Only the finished body goes
 * through forEachLine and a LineSink at the end.
 */
#include "bench/compare/markup.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

#include "common/text_util.h"

namespace velq::bench {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

// Strips blanks and newlines from both ends and leaves the inner text untouched; an all-blank
// input yields an empty view.
std::string_view trimView(std::string_view s) {
  while (!s.empty() && (isBlank(s.front()) || s.front() == '\n')) s.remove_prefix(1);
  while (!s.empty() && (isBlank(s.back()) || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

std::string lowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Lines made only of punctuation are underlines, rules and table borders.
bool isDecorationLine(std::string_view line) {
  line = trimView(line);
  // A blank line is not decoration, so it never counts as an underline. Only ASCII punctuation
  // qualifies: any byte of 0x80 or above, as in UTF-8 text, rules the line out.
  if (line.empty()) return false;
  return std::all_of(line.begin(), line.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u < 0x80 && (std::ispunct(u) || isBlank(c));
  });
}

// Collects lines, trimming each and collapsing runs of blank lines to one.
class LineSink {
 public:
  // An empty line only marks a pending break, and only once some text exists. Leading blank lines
  // therefore vanish, and trailing ones are never written. For add("a"), add(""), add(""),
  // add("b") the text is "a\n\nb".
  void add(std::string_view line) {
    line = trimView(line);
    if (line.empty()) {
      pendingBlank_ = !text_.empty();
      return;
    }
    if (!text_.empty()) text_ += pendingBlank_ ? "\n\n" : "\n";
    pendingBlank_ = false;
    text_.append(line);
  }
  // Moves the collected text out; it is meant to be called once, after the last add.
  std::string take() { return std::move(text_); }

 private:
  std::string text_;
  bool pendingBlank_ = false;
};

template <class Fn>
void forEachLine(std::string_view text, Fn&& fn) {
  // Calls fn once for each segment between '\n' characters, including an empty segment after a
  // final '\n'. Empty text gets exactly one call with "". A '\r' stays in the segment, and the
  // callers' trimming removes it.
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    fn(text.substr(start, end - start));
    if (end == text.size()) break;
    start = end + 1;
  }
}

// --- plain text, reStructuredText, AsciiDoc ---------------------------------

PlainText plainToText(std::string_view source) {
  PlainText out;
  LineSink sink;
  std::string_view previous;
  forEachLine(source, [&](std::string_view line) {
    std::string_view t = trimView(line);
    // Decoration lines never reach the sink; they serve only to detect a title.
    if (isDecorationLine(t)) {
      // A title is the text line just above an underline at least as long.
      std::string_view prev = trimView(previous);
      // The underline must be at least three characters long and no shorter than the trimmed line
      // above it, which must be non-empty text. So "Intro" over "=====" gives the heading Intro,
      // and in an overline and underline pair the closing rule supplies it.
      if (out.heading.empty() && !prev.empty() && !isDecorationLine(prev) && t.size() >= prev.size() &&
          t.size() >= 3)
        out.heading = std::string(prev);
    } else {
      // An AsciiDoc document title written as "= Title" also counts, with the marker removed.
      if (out.heading.empty() && t.size() > 2 && t[0] == '=' && t[1] == ' ') out.heading = std::string(trimView(t.substr(2)));
      sink.add(t);
    }
    // previous is set for every line, decoration lines included, so a rule directly under another
    // rule never produces a title.
    previous = line;
  });
  out.text = sink.take();
  return out;
}

// --- POD --------------------------------------------------------------------

// Removes the POD formatting codes B<...>, C<...>, L<...> and friends, keeping
// their text (for L<> the part after a "|").
std::string stripPodCodes(std::string_view line) {
  std::string out;
  std::vector<bool> linkStack;
  for (std::size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (i + 1 < line.size() && std::isupper(static_cast<unsigned char>(c)) && line[i + 1] == '<') {
      // Each open code pushes whether it is a link, so the matching '>' knows whether to edit link
      // text. An 'L' also drops a \x01 marker into the output.
      linkStack.push_back(c == 'L');
      if (c == 'L') out += '\x01';  // marks where a link text starts
      ++i;
      continue;
    }
    // A '>' with no open code is ordinary text and is kept.
    if (c == '>' && !linkStack.empty()) {
      if (linkStack.back()) {
        // rfind finds the innermost open link's marker, because links that already closed have
        // erased theirs. Everything from the marker through the first '|' after it is removed, so
        // "L<text|name>" becomes "name". Without a bar only the marker is removed.
        std::size_t mark = out.rfind('\x01');
        std::size_t bar = out.find('|', mark);
        if (bar != std::string::npos) out.erase(mark, bar - mark + 1);
        else out.erase(mark, 1);
      }
      linkStack.pop_back();
      continue;
    }
    out += c;
  }
  // Removes the markers of links still unclosed at the end of the line.
  out.erase(std::remove(out.begin(), out.end(), '\x01'), out.end());
  return out;
}

PlainText podToText(std::string_view source) {
  PlainText out;
  LineSink sink;
  bool afterNameHead = false;
  forEachLine(source, [&](std::string_view line) {
    // A line starting with '=' is a command and never reaches the sink as written. Only =head* and
    // =item add their text, each as a paragraph of its own, and every other command vanishes.
    if (!line.empty() && line[0] == '=') {
      std::size_t space = line.find(' ');
      std::string_view command = line.substr(0, space);
      std::string_view rest = space == std::string_view::npos ? std::string_view() : trimView(line.substr(space));
      if (command.substr(0, 5) == "=head" || command == "=item") {
        std::string text = stripPodCodes(rest);
        // After "=head1 NAME" the heading comes from the next non-blank text line, and any later
        // head or item clears that state.
        afterNameHead = command == "=head1" && text == "NAME";
        // Otherwise the first =head of any level that is not NAME becomes the heading, unless one
        // was already set.
        if (!afterNameHead && out.heading.empty() && command.substr(0, 5) == "=head") out.heading = text;
        sink.add("");
        sink.add(text);
      }
      return;
    }
    std::string text = stripPodCodes(line);
    if (afterNameHead && !trimView(text).empty()) {
      if (out.heading.empty()) out.heading = std::string(trimView(text));
      afterNameHead = false;
    }
    sink.add(text);
  });
  out.text = sink.take();
  return out;
}

// --- roff (man pages) ---------------------------------------------------------

// Removes font and spacing escapes: \fB \fI \fR \fP \f(XX, \- \e \& \(xx \*(xx.
std::string stripRoffEscapes(std::string_view line) {
  std::string out;
  for (std::size_t i = 0; i < line.size(); ++i) {
    // A backslash that is the last character of the line is kept literally.
    if (line[i] != '\\' || i + 1 >= line.size()) {
      out += line[i];
      continue;
    }
    char e = line[++i];
    switch (e) {
      case 'f':
        // For \f the font name is skipped: one letter, or '(' plus two characters. The loop's ++i
        // skips the last of them, and a jump past the end simply ends the loop.
        if (i + 1 < line.size()) i += line[i + 1] == '(' ? 3 : 1;
        break;
      case '(':
        // A \( special character with its two-character name becomes a single space.
        i += 2;
        out += ' ';
        break;
      case '*':
        // \* string interpolations are dropped, using the same one- or two-character name rule as
        // \f.
        if (i + 1 < line.size()) i += line[i + 1] == '(' ? 3 : 1;
        break;
      case '-':
        out += '-';
        break;
      case 'e':
      case '\\':
        out += '\\';
        break;
      case '&':
      case '/':
      case ',':
      case '^':
      case '|':
        break;
      case '"':
        return out;  // comment to the end of the line
      // Any other escape becomes a space, and only the one character after the backslash is
      // consumed.
      default:
        out += ' ';
        break;
    }
  }
  return out;
}

// A request's arguments, quotes removed.
std::string roffArguments(std::string_view line) {
  // Returns everything after the first space or tab, with escapes stripped and every double quote
  // removed, so .SH "SEE ALSO" gives SEE ALSO. A request without arguments gives an empty string.
  std::size_t space = line.find_first_of(" \t");
  if (space == std::string_view::npos) return {};
  std::string args = stripRoffEscapes(trimView(line.substr(space)));
  args.erase(std::remove(args.begin(), args.end(), '"'), args.end());
  return args;
}

PlainText roffToText(std::string_view source) {
  PlainText out;
  LineSink sink;
  bool inNameSection = false;
  forEachLine(source, [&](std::string_view line) {
    if (!line.empty() && (line[0] == '.' || line[0] == '\'')) {
      // When the line has no blank, find_first_of returns npos, and npos - 1 makes substr take the
      // rest of the line, so ".PP" yields "PP".
      std::string_view request = line.substr(1, line.find_first_of(" \t") - 1);
      if (request == "SH" || request == "SS") {
        std::string heading = roffArguments(line);
        // An .SH heading of NAME, or one containing 名, makes the next non-blank text line the
        // heading.
        inNameSection = request == "SH" && (heading == "NAME" || heading.find("名") != std::string::npos);
        sink.add("");
        sink.add(heading);
      } else if (request == "B" || request == "I" || request == "BI" || request == "BR" || request == "IR" ||
                 request == "RB" || request == "RI" || request == "IB" || request == "TP" || request == "IP") {
        // Font-change requests and .TP/.IP keep their arguments as a line of text; any other
        // request, such as .TH or .PP, is dropped whole.
        sink.add(roffArguments(line));
      }
      return;
    }
    std::string text = stripRoffEscapes(line);
    // Only plain text lines can supply the heading, never the arguments of a request, and only the
    // first such line does.
    if (inNameSection && out.heading.empty() && !trimView(text).empty()) out.heading = std::string(trimView(text));
    sink.add(text);
  });
  out.text = sink.take();
  return out;
}

// --- HTML ---------------------------------------------------------------------

constexpr std::array kSkippedElements = {"script", "style", "nav", "header", "footer", "noscript", "svg"};
// Navigation blocks of the Sphinx, DocBook and Texinfo page templates.
constexpr std::array kSkippedClasses = {"navheader", "navfooter", "header",  "sphinxsidebar",
                                        "related",   "nav",       "footer",  "global-nav",
                                        "breadcrumbs", "toc",     "navigation", "hd", "ft"};
// Each opening and closing tag of these elements adds a newline to the body, which keeps
// paragraphs and table rows on separate lines.
constexpr std::array kBlockElements = {"p",  "div", "br", "li", "h1", "h2", "h3", "h4", "h5", "h6",
                                       "tr", "pre", "dt", "dd", "table", "section", "blockquote"};

template <std::size_t N>
bool contains(const std::array<const char*, N>& names, std::string_view name) {
  return std::any_of(names.begin(), names.end(), [&](const char* n) { return name == n; });
}

// Finds the attribute name case-insensitively in a lowercased copy, then reads the value from the
// original tag at the same offset; lowercasing keeps the length. The name must follow whitespace,
// so data-class= is not taken for class=, and '=' must come right after it. A quoted value runs to
// the matching quote or to the end; an unquoted one runs to a space, tab, newline or '>'. For <div
// class="nav toc"> the result is nav toc.
std::string attributeValue(std::string_view tag, std::string_view attribute) {
  std::string lower = lowerAscii(tag);
  std::string needle = std::string(attribute) + "=";
  for (std::size_t at = lower.find(needle); at != std::string::npos; at = lower.find(needle, at + 1)) {
    if (at > 0 && !std::isspace(static_cast<unsigned char>(lower[at - 1]))) continue;
    std::size_t start = at + needle.size();
    if (start >= tag.size()) return {};
    char quote = tag[start];
    if (quote == '"' || quote == '\'') {
      std::size_t end = tag.find(quote, start + 1);
      return std::string(tag.substr(start + 1, end == std::string_view::npos ? std::string_view::npos : end - start - 1));
    }
    std::size_t end = tag.find_first_of(" \t\n>", start);
    return std::string(tag.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
  }
  return {};
}

bool hasSkippedClass(std::string_view tag) {
  // Class and id tokens are checked together and split on single spaces. Empty tokens from
  // repeated spaces match nothing, and a tab does not split.
  std::string classes = attributeValue(tag, "class") + " " + attributeValue(tag, "id");
  std::size_t start = 0;
  while (start < classes.size()) {
    std::size_t end = classes.find(' ', start);
    if (end == std::string::npos) end = classes.size();
    if (contains(kSkippedClasses, std::string_view(classes).substr(start, end - start))) return true;
    start = end + 1;
  }
  return false;
}

struct Tag {
  std::string name;  // lower case, without "/"
  bool closing = false;
  bool selfClosing = false;
};

// raw runs from '<' through '>'. The name is the letters, digits and '-' after an optional '/', so
// <!DOCTYPE> and <?xml?> get an empty name. A '/' just before '>' marks the tag self-closing, as
// in <br/>.
Tag parseTag(std::string_view raw) {
  Tag tag;
  std::size_t i = 1;
  if (i < raw.size() && raw[i] == '/') {
    tag.closing = true;
    ++i;
  }
  std::size_t start = i;
  while (i < raw.size() && (std::isalnum(static_cast<unsigned char>(raw[i])) || raw[i] == '-')) ++i;
  tag.name = lowerAscii(raw.substr(start, i - start));
  tag.selfClosing = raw.size() >= 2 && raw[raw.size() - 2] == '/';
  return tag;
}

class HtmlStripper {
 public:
  PlainText run(std::string_view html) {
    std::size_t i = 0;
    while (i < html.size()) {
      if (html[i] != '<') {
        std::size_t next = html.find('<', i);
        if (next == std::string_view::npos) next = html.size();
        addText(html.substr(i, next - i));
        i = next;
        continue;
      }
      // A comment is skipped whole; a comment that never ends discards the rest of the document.
      if (html.compare(i, 4, "<!--") == 0) {
        std::size_t end = html.find("-->", i + 4);
        i = end == std::string_view::npos ? html.size() : end + 3;
        continue;
      }
      std::size_t end = html.find('>', i);
      // A '<' with no later '>' ends parsing, and the remaining text is dropped.
      if (end == std::string_view::npos) break;
      onTag(html.substr(i, end - i + 1));
      i = end + 1;
    }
    flushText();
    PlainText out;
    // The first h1 names the page; the title is used when no h1 had text.
    out.heading = trimHeading(h1_.empty() ? title_ : h1_);
    LineSink sink;
    // Reflows the body line by line through a LineSink, which drops the empty lines left by
    // consecutive block tags.
    forEachLine(body_, [&](std::string_view line) { sink.add(line); });
    out.text = sink.take();
    return out;
  }

 private:
  void onTag(std::string_view raw) {
    Tag tag = parseTag(raw);
    if (tag.name.empty()) return;  // <!DOCTYPE>, <?xml?>
    // Inside a skipped element only tags of the same name matter. They count nesting depth, so a
    // div inside a skipped div does not end the skip early. Meanwhile addText drops all text.
    if (skipDepth_ > 0) {
      if (tag.name == skipName_ && !tag.selfClosing) skipDepth_ += tag.closing ? -1 : 1;
      return;
    }
    // Pending text is flushed before the tag can change capture_, so the text goes to the target
    // that was active while it was read.
    flushText();
    if (tag.name == "title") {
      // Title text is captured into title_ only and never reaches the body.
      capture_ = tag.closing ? nullptr : &title_;
      return;
    }
    // Only an opening, non-self-closing tag starts a skip, and a div starts one only when its
    // class or id appears in kSkippedClasses.
    if (!tag.closing && !tag.selfClosing &&
        (contains(kSkippedElements, tag.name) || (tag.name == "div" && hasSkippedClass(raw)))) {
      skipName_ = tag.name;
      skipDepth_ = 1;
      return;
    }
    // Only the first h1 is captured, and its text still goes into the body as well.
    if (tag.name == "h1") {
      if (tag.closing && capture_ == &h1_) capture_ = nullptr;
      if (!tag.closing && h1_.empty()) capture_ = &h1_;
    }
    if (contains(kBlockElements, tag.name)) body_ += '\n';
  }

  void addText(std::string_view text) {
    if (skipDepth_ == 0) pending_.append(text);
  }

  // Entities are decoded once for each flushed run, which is the text between two tags.
  void flushText() {
    if (pending_.empty()) return;
    std::string decoded = decodeHtmlEntities(pending_);
    pending_.clear();
    if (capture_ == &title_) {
      title_ += decoded;
      return;
    }
    if (capture_) *capture_ += decoded;
    body_ += decoded;
  }

  // Collapses each whitespace run to one space and drops leading and trailing whitespace. It then
  // strips a trailing pilcrow and trims again, so "  Install\n  guide ¶" becomes "Install guide".
  static std::string trimHeading(const std::string& heading) {
    std::string out;
    bool space = false;
    for (char c : heading) {
      if (std::isspace(static_cast<unsigned char>(c))) {
        space = !out.empty();
        continue;
      }
      if (space) out += ' ';
      space = false;
      out += c;
    }
    // Sphinx and Texinfo append a pilcrow or link text; drop a trailing "¶".
    static const std::string pilcrow = "\xC2\xB6";
    if (out.size() >= pilcrow.size() && out.compare(out.size() - pilcrow.size(), pilcrow.size(), pilcrow) == 0)
      out.erase(out.size() - pilcrow.size());
    return std::string(trimView(out));
  }

  // body_ gathers all kept text, and pending_ holds the raw text read since the last tag. capture_
  // points at title_ or h1_ while one of them is being read and is null otherwise. skipName_ and
  // skipDepth_ describe the element being skipped; a depth of 0 means none.
  std::string body_, pending_, title_, h1_;
  std::string* capture_ = nullptr;
  std::string skipName_;
  int skipDepth_ = 0;
};

struct NamedEntity {
  const char* name;
  char32_t cp;
};
// Named references the decoder knows, searched one by one; any other name stays as written.
constexpr NamedEntity kEntities[] = {
    {"amp", '&'},       {"lt", '<'},        {"gt", '>'},        {"quot", '"'},      {"apos", '\''},
    {"nbsp", 0xA0},     {"ndash", 0x2013},  {"mdash", 0x2014},  {"lsquo", 0x2018},  {"rsquo", 0x2019},
    {"ldquo", 0x201C},  {"rdquo", 0x201D},  {"hellip", 0x2026}, {"copy", 0xA9},     {"reg", 0xAE},
    {"trade", 0x2122},  {"para", 0xB6},     {"sect", 0xA7},     {"middot", 0xB7},   {"times", 0xD7},
    {"rarr", 0x2192},   {"larr", 0x2190},   {"laquo", 0xAB},    {"raquo", 0xBB},    {"eacute", 0xE9},
};

}  // namespace

std::string decodeHtmlEntities(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '&') {
      out += text[i];
      continue;
    }
    // When no ';' follows within ten characters of the '&', the '&' is kept literally and the text
    // after it is copied as usual.
    std::size_t semi = text.find(';', i + 1);
    if (semi == std::string_view::npos || semi - i > 10) {
      out += '&';
      continue;
    }
    std::string_view name = text.substr(i + 1, semi - i - 1);
    char32_t cp = 0;
    // Numeric references are decimal, or hexadecimal after x or X. Any other character leaves cp
    // at 0, as does &#0;, and the reference is then kept as written. The ten-character bound keeps
    // the digits short enough for stoul. Values above U+10FFFF or inside the surrogate range
    // become U+FFFD.
    if (!name.empty() && name[0] == '#') {
      bool hex = name.size() > 1 && (name[1] == 'x' || name[1] == 'X');
      std::string digits(name.substr(hex ? 2 : 1));
      if (!digits.empty() && digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") == std::string::npos)
        cp = static_cast<char32_t>(std::stoul(digits, nullptr, hex ? 16 : 10));
      if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    } else {
      for (const auto& e : kEntities)
        if (name == e.name) cp = e.cp;
    }
    if (cp == 0) {
      out += '&';
      continue;
    }
    // The code point is appended through append_utf8 and i jumps to the ';'. For "&#x2014;" that
    // is U+2014.
    velq::append_utf8(out, cp);
    i = semi;
  }
  return out;
}

PlainText toPlainText(std::string_view source, Markup markup) {
  switch (markup) {
    case Markup::Html:
      return HtmlStripper().run(source);
    case Markup::Pod:
      return podToText(source);
    case Markup::Roff:
      return roffToText(source);
    // Plain, and any value not listed here, falls through to the plain-text converter.
    case Markup::Plain:
      break;
  }
  return plainToText(source);
}

}  // namespace velq::bench
