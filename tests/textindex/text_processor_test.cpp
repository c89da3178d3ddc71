// Tests of TextProcessor: tokens, folding, CJK runs, stop words, stems,
// punctuation, invalid UTF-8, and a slow reference model to compare against.
// Inputs are written as hex escapes, split by string concatenation where a hex
// digit follows an escape.

#include "textindex/text_processor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using Tokens = std::vector<std::string>;

// An exact-size heap copy of the input, so that AddressSanitizer reports any
// read past its end (a std::string would have a terminating NUL after it).
class ExactBuffer {
public:
    // An empty input still allocates one byte so the pointer is never null. size_ stays 0, so the
    // view reads nothing from that byte.
    explicit ExactBuffer(std::string_view s)
        : size_(s.size()), data_(new char[s.empty() ? 1 : s.size()]) {
        if (!s.empty()) std::memcpy(data_.get(), s.data(), s.size());
    }
    std::string_view view() const { return {data_.get(), size_}; }

private:
    std::size_t size_;
    std::unique_ptr<char[]> data_;
};

// tokenize_legacy only splits and normalises. process adds stop-word removal and stemming on top.
Tokens tokenize(std::string_view s) {
    ExactBuffer b(s);
    return TextProcessor::tokenize_legacy(b.view());
}

Tokens process(std::string_view s) {
    ExactBuffer b(s);
    return TextProcessor::process(b.view());
}

// Printable ASCII other than the backslash passes through, and every other byte becomes \xHH with
// upper-case digits. A failure message can then be pasted back as a C++ literal. For example, a
// backslash prints as \x5C and byte 0xC3 as \xC3.
std::string hex(std::string_view s) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += static_cast<char>(c);
        } else {
            out += "\\x";
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

// Each token is quoted and hex-escaped, so empty tokens and tokens holding NUL or separator bytes
// stay visible in messages.
std::string show(const Tokens& t) {
    std::string out = "{";
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (i) out += ", ";
        out += "\"" + hex(t[i]) + "\"";
    }
    return out + "}";
}

struct Case {
    const char* name;
    std::string input;
    Tokens expected;
};

// Compares against the expected tokens of tokenize_legacy and reports every failing case, not just
// the first.
void runTokenCases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        const Tokens got = tokenize(c.input);
        EXPECT_EQ(got, c.expected) << c.name << ": input \"" << hex(c.input) << "\" gave "
                                   << show(got) << ", expected " << show(c.expected);
    }
}

// Works like runTokenCases, but through process, so the expected lists are already stopped and
// stemmed.
void runProcessCases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        const Tokens got = process(c.input);
        EXPECT_EQ(got, c.expected) << c.name << ": input \"" << hex(c.input) << "\" gave "
                                   << show(got) << ", expected " << show(c.expected);
    }
}

// The 174 stop words, written out independently of the implementation.
const std::vector<std::string>& listedStopWords() {
    // A function-local static, built once on first use. The stop-word tests and the reference
    // model's stop set both read it.
    static const std::vector<std::string> words = {
        "a", "about", "above", "after", "again", "against", "all", "am", "an", "and", "any",
        "are", "as", "at", "be", "because", "been", "before", "being", "below", "between", "both",
        "but", "by", "can", "could", "did", "do", "does", "doing", "down", "during", "each",
        "few", "for", "from", "further", "had", "has", "have", "having", "he", "her", "here",
        "hers", "herself", "him", "himself", "his", "how", "i", "if", "in", "into", "is", "it",
        "its", "itself", "just", "me", "more", "most", "my", "myself", "no", "nor", "not", "now",
        "of", "off", "on", "once", "only", "or", "other", "our", "ours", "ourselves", "out",
        "over", "own", "same", "she", "should", "so", "some", "such", "than", "that", "the",
        "their", "theirs", "them", "themselves", "then", "there", "these", "they", "this",
        "those", "through", "to", "too", "under", "until", "up", "very", "was", "we", "were",
        "what", "when", "where", "which", "while", "who", "whom", "why", "will", "with", "would",
        "you", "your", "yours", "yourself", "yourselves", "shall", "may", "might", "must",
        "ought", "can't", "cannot", "couldn't", "hasn't", "haven't", "isn't", "aren't", "wasn't",
        "weren't", "won't", "wouldn't", "don't", "doesn't", "didn't", "oh", "ah", "wow", "oops",
        "hey", "hi", "hello", "alas", "bravo", "hurray", "ouch", "phew", "shh", "ugh", "yuck",
        "aha", "gee", "hmm", "yay", "actually", "basically", "literally", "simply", "possibly",
        "probably", "maybe", "quite", "rather", "really"};
    return words;
}

// ---------------------------------------------------------------------------
// Reference model: a slow, literal rendering of the normaliser's rules,
// independent of the optimised implementation.
// ---------------------------------------------------------------------------
namespace ref {

// Writes cp in the shortest UTF-8 form for its range. Surrogates and values up to 0x1FFFFF are
// encoded like any other value. For example, 0x65E5 gives 0xE0|6, 0x80|0x17 and 0x80|0x25, which
// is E6 97 A5.
std::string encode(std::uint32_t cp) {
    std::string s;
    if (cp < 0x80) {
        s += static_cast<char>(cp);
    } else if (cp < 0x800) {
        s += static_cast<char>(0xC0 | (cp >> 6));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        s += static_cast<char>(0xE0 | (cp >> 12));
        s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | (cp >> 18));
        s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return s;
}

// Maps accented Latin-1 letters, the two ligatures and a few Latin Extended-A letters to ASCII. An
// empty result means no fold, and the caller keeps the original bytes. OE and Y stay upper case
// here; tokenize lowers them when it flushes the word. 0xD0, 0xD7, 0xDE and 0xF7 fall in the gaps
// between the ranges.
std::string fold(std::uint32_t c) {
    if ((c >= 0xC0 && c <= 0xC5) || (c >= 0xE0 && c <= 0xE5)) return "a";
    if (c == 0xC6 || c == 0xE6) return "ae";
    if (c == 0xC7 || c == 0xE7) return "c";
    if ((c >= 0xC8 && c <= 0xCB) || (c >= 0xE8 && c <= 0xEB)) return "e";
    if ((c >= 0xCC && c <= 0xCF) || (c >= 0xEC && c <= 0xEF)) return "i";
    if (c == 0xD1 || c == 0xF1) return "n";
    if ((c >= 0xD2 && c <= 0xD6) || c == 0xD8 || (c >= 0xF2 && c <= 0xF6) || c == 0xF8) return "o";
    if ((c >= 0xD9 && c <= 0xDC) || (c >= 0xF9 && c <= 0xFC)) return "u";
    if (c == 0xDD || c == 0xFD || c == 0xFF) return "y";
    if (c == 0xDF) return "ss";
    if (c == 0xF0) return "d";
    if (c == 0xFE) return "t";
    if (c == 0x152) return "OE";
    if (c == 0x153) return "oe";
    if (c == 0x178) return "Y";
    return "";
}

// Five closed ranges, each probed at both ends by the CjkRuns cases. U+11FF is inside and U+1200
// is not. U+3000 lies within 0x2E80 to 0x9FFF, which is why the full-width space counts as CJK.
bool isCjk(std::uint32_t c) {
    return (c >= 0x1100 && c <= 0x11FF) || (c >= 0x2E80 && c <= 0x9FFF) ||
           (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0x20000 && c <= 0x2FA1F);
}

// Covers U+2000 to U+206F, plus U+00A1 to U+00BF except 0xAA, 0xB5 and 0xBA. U+00A0 and everything
// from U+00C0 up lie outside the ranges, so a no-break space joins two words into one token.
bool isRuledSeparator(std::uint32_t c) {
    return (c >= 0x2000 && c <= 0x206F) ||
           (c >= 0xA1 && c <= 0xBF && c != 0xAA && c != 0xB5 && c != 0xBA);
}

// Only ASCII capitals change. Bytes at 0x80 and above pass untouched, so kept UTF-8 sequences
// survive lowering.
std::string lower(const std::string& s) {
    std::string out = s;
    for (char& ch : out)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 32);
    return out;
}

// Decodes one code point at a time and sends it down one of four paths. ASCII letters and digits
// extend pending. CJK code points emit bigrams. Ruled separators and other ASCII bytes end the
// token. Any other code point is folded or copied into pending. flag and prev hold the last CJK
// character: each new one emits prev+cur, or cur alone at the start of a run. Whatever ends the
// run emits prev alone, so a run of n characters gives n + 1 tokens.
Tokens tokenize(const std::string& text) {
    Tokens out;
    std::string pending;
    bool flag = false;
    std::string prev;
    // Lowers and emits the pending word, if there is one, and empties the buffer.
    auto flush = [&] {
        if (!pending.empty()) out.push_back(lower(pending));
        pending.clear();
    };
    // Ends both a pending word and an open CJK run. Invalid bytes, ruled punctuation, ASCII
    // non-alphanumerics and the end of the text all take this path.
    auto separator = [&] {
        flush();
        if (flag) out.push_back(prev);
        flag = false;
    };
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        const unsigned char b = static_cast<unsigned char>(text[i]);
        std::uint32_t cp = 0;
        std::size_t len = 0;
        bool valid = true;
        // The lead byte sets the length and the payload bits. Lone continuation bytes 0x80 to 0xBF
        // and the bytes 0xF8 to 0xFF reach the else branch and are invalid. C0 and C1 count as
        // 2-byte leads.
        if (b < 0x80) {
            cp = b;
            len = 1;
        } else if ((b & 0xE0) == 0xC0) {
            cp = b & 0x1F;
            len = 2;
        } else if ((b & 0xF0) == 0xE0) {
            cp = b & 0x0F;
            len = 3;
        } else if ((b & 0xF8) == 0xF0) {
            cp = b & 0x07;
            len = 4;
        } else {
            valid = false;
        }
        // A sequence cut off by the end of the text is invalid. Only its lead is consumed here;
        // the bytes after it are judged one by one, and a lone continuation byte is invalid too.
        if (valid && i + len > n) valid = false;
        // Only the continuation pattern is checked, so overlong forms and surrogates decode. For
        // example, C1 81 gives (1 << 6) | 1 = 0x41 and is treated as 'A'.
        for (std::size_t k = 1; valid && k < len; ++k) {
            const unsigned char c = static_cast<unsigned char>(text[i + k]);
            if ((c & 0xC0) != 0x80)
                valid = false;
            else
                cp = (cp << 6) | (c & 0x3F);
        }
        // A bad byte separates and costs exactly one byte. If a lead is followed by a complete
        // sequence, only the lead is lost and the next character decodes normally.
        if (!valid) {
            separator();
            i += 1;
            continue;
        }
        // U+FF01 to U+FF5E shift down by 0xFEE0 to U+0021 to U+007E and then take the ASCII path.
        // For example, U+FF21 becomes 0x41, and U+FF5E becomes '~', which is a separator.
        if (cp >= 0xFF01 && cp <= 0xFF5E) cp -= 0xFEE0;
        if (cp < 0x80) {
            const char c = static_cast<char>(cp);
            const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                               (c >= '0' && c <= '9');
            // An alphanumeric closes an open CJK run, emitting its last character alone, before it
            // starts or extends the word.
            if (alnum) {
                if (flag) out.push_back(prev);
                flag = false;
                pending += c;
            } else {
                separator();
            }
        } else if (isCjk(cp)) {
            flush();
            const std::string cur = encode(cp);
            out.push_back(flag ? prev + cur : cur);
            prev = cur;
            flag = true;
        } else if (isRuledSeparator(cp)) {
            separator();
        } else {
            if (flag) out.push_back(prev);
            flag = false;
            const std::string f = fold(cp);
            pending += f.empty() ? text.substr(i, len) : f;
        }
        i += len;
    }
    // Flushes a word still pending at the end and closes a CJK run still open.
    separator();
    return out;
}

// Three byte-wise suffix rules, tried in order. -ies becomes -y when at least one byte comes
// before it. Next, -es is dropped from words of three or more bytes. Last, a single -s is dropped
// unless another s comes before it. So cases gives cas because -es fires before -s, ies gives i
// under the -es rule, and class stays unchanged.
std::string stem(const std::string& w) {
    const std::size_t n = w.size();
    auto endsWith = [&](const char* suffix) {
        const std::size_t k = std::strlen(suffix);
        return n >= k && w.compare(n - k, k, suffix) == 0;
    };
    if (n >= 4 && endsWith("ies")) return w.substr(0, n - 3) + "y";
    if (n >= 3 && endsWith("es")) return w.substr(0, n - 2);
    if (n >= 3 && endsWith("s") && w[n - 2] != 's') return w.substr(0, n - 1);
    return w;
}

// The stop test runs on lowered tokens before stemming. So others passes the test and stems to
// other, while hers is dropped before it could stem to her.
Tokens process(const std::string& text) {
    static const std::set<std::string> stop(listedStopWords().begin(), listedStopWords().end());
    Tokens out;
    for (const std::string& t : tokenize(text))
        if (!stop.count(t)) out.push_back(stem(t));
    return out;
}

}  // namespace ref

// ---------------------------------------------------------------------------
// Stop words
// ---------------------------------------------------------------------------

TEST(TextProcessorStopWords, SetHoldsExactly174Words) {
    // The table has one more entry than the set has words, so one word is entered twice.
    // listedStopWords counts each word once.
    EXPECT_EQ(TextProcessor::kStopWordTableEntries, 175u);
    EXPECT_EQ(TextProcessor::STOP_WORDS.size(), 174u);
    EXPECT_EQ(listedStopWords().size(), 174u);
}

TEST(TextProcessorStopWords, SetIsTheListedWords) {
    // Checking in both directions means the set can neither miss a listed word nor hold an extra
    // one.
    const std::set<std::string> listed(listedStopWords().begin(), listedStopWords().end());
    ASSERT_EQ(listed.size(), 174u);
    for (const std::string& w : listed) {
        EXPECT_EQ(TextProcessor::STOP_WORDS.count(w), 1u) << w;
        EXPECT_TRUE(TextProcessor::isStopWord(w)) << w;
    }
    for (const std::string& w : TextProcessor::STOP_WORDS) EXPECT_EQ(listed.count(w), 1u) << w;
}

TEST(TextProcessorStopWords, IsStopWordAgreesWithTheSet) {
    // Near misses such as case variants, prefixes, extensions, a folded letter and the empty
    // string. isStopWord must answer exactly as a lookup in the set does.
    const std::vector<std::string> others = {
        "", "The", "AND", "vary", "verys", "t", "can", "cannot", "cant", "others", "hellos",
        "themselvesx", "yourselve", "yourselvess", "0", "9a", "\xC3\xA0", "th", "thee", "whomever"};
    for (const std::string& w : others)
        EXPECT_EQ(TextProcessor::isStopWord(w), TextProcessor::STOP_WORDS.count(w) == 1) << w;
    EXPECT_TRUE(TextProcessor::isStopWord("cannot"));
    EXPECT_FALSE(TextProcessor::isStopWord("The"));  // the set is lower-case only
}

TEST(TextProcessorStopWords, DroppedCaseInsensitivelyBecauseTokensAreLowered) {
    // Tokens are split at the apostrophe and lowered before the stop test. For can't, can is
    // dropped as a stop word and only t is left. À folds to a, which is also dropped.
    runProcessCases({
        {"stop words only", "the and of THE And OF", {}},
        {"and/or/not never reach the index", "cats AND dogs OR NOT birds", {"cat", "dog", "bird"}},
        {"interjections and adverbs", "Wow, really? Hello! Basically, probably, maybe.", {}},
        {"very (listed twice in the table)", "VERY very Very", {}},
        {"contractions split at the apostrophe", "can't", {"t"}},
        {"don't", "Don't", {"don", "t"}},
        {"I'm", "I'm", {"m"}},
        {"stop test before stemming", "others", {"other"}},
        {"hers stays a stop word", "hers", {}},
        {"folded letter becomes a stop word", "\xC3\x80", {}},  // À -> "a"
        {"stop word inside a longer token is kept", "theory", {"theory"}},
    });
}

// ---------------------------------------------------------------------------
// Tokenising
// ---------------------------------------------------------------------------

TEST(TextProcessorTokenize, EmptyAndWhitespace) {
    // Of the whitespace here only U+00A0 is a word character, so two of them form a token. NULs
    // and the General Punctuation spaces separate and leave nothing.
    runTokenCases({
        {"empty", "", {}},
        {"spaces", "    ", {}},
        {"whitespace mix", " \t\r\n\v\f ", {}},
        {"punctuation only", "!?.,;:()[]{}<>\"'`~@#$%^&*-_=+|\\/", {}},
        {"NUL bytes", std::string("\0\0", 2), {}},
        {"no-break spaces only are one token", "\xC2\xA0\xC2\xA0", {"\xC2\xA0\xC2\xA0"}},
        {"general punctuation spaces only", "\xE2\x80\x83\xE2\x80\x89\xE2\x80\xAF", {}},
    });
    EXPECT_TRUE(process("").empty());
    EXPECT_TRUE(process(" \t\n ").empty());
}

TEST(TextProcessorTokenize, AsciiWordsDigitsAndPunctuation) {
    // Every ASCII byte that is not a letter or digit separates. A URL therefore breaks at each of
    // the characters : / . ? =, and GPT-4 splits at its hyphen.
    runTokenCases({
        {"comma and exclamation", "Hello, World!", {"hello", "world"}},
        {"single word", "word", {"word"}},
        {"digits", "2024 42", {"2024", "42"}},
        {"mixed letters and digits", "abc123 DEF4g5", {"abc123", "def4g5"}},
        {"apostrophe splits", "can't", {"can", "t"}},
        {"hyphen splits", "state-of-the-art", {"state", "of", "the", "art"}},
        {"decimal point splits", "3.14", {"3", "14"}},
        {"underscore splits", "snake_case", {"snake", "case"}},
        {"controls split", "a\x01" "b\x7F" "c", {"a", "b", "c"}},
        {"upper case lowered", "BERT GPT-4", {"bert", "gpt", "4"}},
        {"leading and trailing separators", "  ..word..  ", {"word"}},
        {"duplicates kept", "a a A", {"a", "a", "a"}},
        {"url", "https://example.org/x?q=1", {"https", "example", "org", "x", "q", "1"}},
    });
}

TEST(TextProcessorTokenize, RuledPunctuationSeparates) {
    // Both ends of U+2000 to U+206F and of U+00A1 to U+00BF are probed, along with the three
    // letter-like exceptions and the code points just outside the ranges. Those outside code
    // points are word characters and glue their neighbours into one token. U+3000 is CJK, so it
    // forms a one-character run and appears twice between the letters.
    runTokenCases({
        {"em dash U+2014", "x\xE2\x80\x94y", {"x", "y"}},
        {"curly quotes U+201C U+201D", "\xE2\x80\x9Cquoted\xE2\x80\x9D", {"quoted"}},
        {"curly apostrophe U+2019", "don\xE2\x80\x99t", {"don", "t"}},
        {"ellipsis U+2026", "wait\xE2\x80\xA6what", {"wait", "what"}},
        {"en space U+2002", "a\xE2\x80\x82" "b", {"a", "b"}},
        {"U+2000 first of range", "a\xE2\x80\x80" "b", {"a", "b"}},
        {"U+206F last of range", "a\xE2\x81\xAF" "b", {"a", "b"}},
        {"zero-width space U+200B", "a\xE2\x80\x8B" "b", {"a", "b"}},
        {"U+1FFF before range is a word character", "a\xE1\xBF\xBF" "b", {"a\xE1\xBF\xBF" "b"}},
        {"U+2070 after range is a word character", "a\xE2\x81\xB0" "b", {"a\xE2\x81\xB0" "b"}},
        {"inverted exclamation U+00A1", "a\xC2\xA1" "b", {"a", "b"}},
        {"guillemets U+00AB U+00BB", "\xC2\xAB" "a\xC2\xBB" "b", {"a", "b"}},
        {"section sign U+00A7", "a\xC2\xA7" "1", {"a", "1"}},
        {"copyright U+00A9", "\xC2\xA9" "2024", {"2024"}},
        {"degree U+00B0", "37\xC2\xB0" "C", {"37", "c"}},
        {"middle dot U+00B7", "l\xC2\xB7l", {"l", "l"}},
        {"inverted question U+00BF", "a\xC2\xBF" "b", {"a", "b"}},
        {"feminine ordinal U+00AA stays", "1\xC2\xAA", {"1\xC2\xAA"}},
        {"micro sign U+00B5 stays", "\xC2\xB5m", {"\xC2\xB5m"}},
        {"masculine ordinal U+00BA stays", "n\xC2\xBA" "5", {"n\xC2\xBA" "5"}},
        {"no-break space U+00A0 stays", "a\xC2\xA0" "b", {"a\xC2\xA0" "b"}},
        {"no-break space in a tag", "Machine\xC2\xA0Learning", {"machine\xC2\xA0learning"}},
        {"C1 control U+0085 is a word character", "a\xC2\x85" "b", {"a\xC2\x85" "b"}},
        {"multiplication sign U+00D7 stays", "a\xC3\x97" "b", {"a\xC3\x97" "b"}},
        {"division sign U+00F7 stays", "a\xC3\xB7" "b", {"a\xC3\xB7" "b"}},
        {"full-width punctuation separates", "\xEF\xBD\x81\xEF\xBC\x81\xEF\xBD\x82", {"a", "b"}},
        {"full-width space U+3000 is CJK", "a\xE3\x80\x80" "b",
         {"a", "\xE3\x80\x80", "\xE3\x80\x80", "b"}},
    });
}

TEST(TextProcessorTokenize, LatinFolding) {
    // Letters with no fold, such as Eth and upper-case Thorn, keep their bytes, and so do whole
    // other scripts. Since lowering is ASCII-only, Greek and Cyrillic capitals also stay as they
    // are.
    runTokenCases({
        {"upper accented", "\xC3\x89" "COLE", {"ecole"}},         // ÉCOLE
        {"lower accented", "\xC3\xA9" "cole", {"ecole"}},         // école
        {"I diaeresis upper", "\xC3\x8F" "le", {"ile"}},          // Ïle
        {"i diaeresis lower", "\xC3\xAF" "le", {"ile"}},          // ïle
        {"Eth has no replacement", "\xC3\x90" "e", {"\xC3\x90" "e"}},  // Ðe
        {"Thorn upper has no replacement", "\xC3\x9E", {"\xC3\x9E"}},
        {"thorn lower folds", "\xC3\xBE", {"t"}},
        {"eth lower folds", "\xC3\xB0", {"d"}},
        {"sharp s", "Stra\xC3\x9F" "e", {"strasse"}},
        {"ae ligature", "\xC3\x86sop \xC3\xA6ther", {"aesop", "aether"}},
        {"OE ligature lowered", "\xC5\x92UVRE \xC5\x93uvre", {"oeuvre", "oeuvre"}},
        {"Y diaeresis lowered", "\xC5\xB8", {"y"}},
        {"y diaeresis", "\xC3\xBF", {"y"}},
        {"mixed sentence", "Na\xC3\xAFve caf\xC3\xA9 Se\xC3\xB1or", {"naive", "cafe", "senor"}},
        {"o slash", "\xC3\x98resund \xC3\xB8l", {"oresund", "ol"}},
        {"c cedilla", "Fa\xC3\xA7" "ade", {"facade"}},
        {"u umlaut", "M\xC3\xBC" "ller", {"muller"}},
        {"Greek kept as bytes, not lowered", "\xCE\x91\xCE\xB2" "c", {"\xCE\x91\xCE\xB2" "c"}},
        {"Cyrillic kept", "\xD0\x9C\xD0\xB8\xD1\x80", {"\xD0\x9C\xD0\xB8\xD1\x80"}},
        {"Latin Extended-A without fold kept", "\xC5\x81\xC3\xB3" "d\xC5\xBA",
         {"\xC5\x81" "od\xC5\xBA"}},  // Łódź
    });
    runProcessCases({
        {"ECOLE and ecole", "\xC3\x89" "COLE \xC3\xA9" "cole", {"ecole", "ecole"}},
        {"Ile and ile", "\xC3\x8F" "le \xC3\xAF" "le", {"ile", "ile"}},
        {"Eth kept", "\xC3\x90" "e", {"\xC3\x90" "e"}},
    });
}

TEST(TextProcessorFoldLatin, MappingTable) {
    // Compares every code point below 0x400 with the reference table. The spot checks then pin a
    // few values without depending on ref::fold.
    for (std::uint32_t cp = 0; cp < 0x400; ++cp)
        EXPECT_EQ(TextProcessor::foldLatin(cp), ref::fold(cp)) << std::hex << cp;
    EXPECT_EQ(TextProcessor::foldLatin(0xC5), "a");
    EXPECT_EQ(TextProcessor::foldLatin(0xE6), "ae");
    EXPECT_EQ(TextProcessor::foldLatin(0xDF), "ss");
    EXPECT_EQ(TextProcessor::foldLatin(0x152), "OE");
    EXPECT_EQ(TextProcessor::foldLatin(0x178), "Y");
    // Gaps in the Latin-1 letter range, ASCII, code points far above the table and the largest
    // 32-bit value must all give no fold.
    for (std::uint32_t cp : {0xD0u, 0xD7u, 0xDEu, 0xF7u, 0x41u, 0x100u, 0x4E00u, 0x10FFFFu,
                             0xFFFFFFFFu})
        EXPECT_EQ(TextProcessor::foldLatin(cp), "") << std::hex << cp;
}

TEST(TextProcessorTokenize, FullWidthForms) {
    // Only U+FF01 to U+FF5E shift to ASCII. Their letters and digits join the ASCII words next to
    // them, the last of them becomes the separator ~, and U+FF00 and U+FF5F stay word characters.
    runTokenCases({
        {"full-width letters and digit", "\xEF\xBC\xA1\xEF\xBC\xA2\xEF\xBC\xA3\xEF\xBC\x91",
         {"abc1"}},  // ＡＢＣ１
        {"full-width next to ASCII", "x\xEF\xBD\x9A" "9", {"xz9"}},
        {"full-width tilde U+FF5E separates", "a\xEF\xBD\x9E" "b", {"a", "b"}},
        {"U+FF5F is a word character", "a\xEF\xBD\x9F" "b", {"a\xEF\xBD\x9F" "b"}},
        {"U+FF00 is a word character", "a\xEF\xBC\x80" "b", {"a\xEF\xBC\x80" "b"}},
    });
}

TEST(TextProcessorTokenize, CjkRuns) {
    // Three CJK characters, used to spell out the expected bigrams.
    const std::string ri = "\xE6\x97\xA5", ben = "\xE6\x9C\xAC", yu = "\xE8\xAA\x9E";
    const std::string dot = "\xE3\x80\x82";  // 。 U+3002
    // Anything that is not CJK closes a run, whether a space, a letter, a no-break space or a
    // full-width digit. U+3002 lies in the CJK range, so it pairs with its neighbours like any
    // other character.
    runTokenCases({
        {"three characters", ri + ben + yu, {ri, ri + ben, ben + yu, yu}},
        {"one character yields it twice", ri, {ri, ri}},
        {"two characters", ri + ben, {ri, ri + ben, ben}},
        {"CJK between Latin", "abc" + ri + ben + "def", {"abc", ri, ri + ben, ben, "def"}},
        {"Latin upper-case after CJK", ri + "ABC", {ri, ri, "abc"}},
        {"space splits runs", ri + " " + ben, {ri, ri, ben, ben}},
        {"ruled punctuation splits runs", ri + "\xE2\x80\x94" + ben, {ri, ri, ben, ben}},
        {"CJK punctuation is CJK", ri + dot + ben, {ri, ri + dot, dot + ben, ben}},
        {"accented letter after CJK", ri + "\xC3\xA9", {ri, ri, "e"}},
        {"accented letter before CJK", "\xC3\xA9" + ri, {"e", ri, ri}},
        {"no-break space after CJK", ri + "\xC2\xA0", {ri, ri, "\xC2\xA0"}},
        {"full-width digit after CJK", ri + "\xEF\xBC\x91", {ri, ri, "1"}},
        {"Hangul syllables", "\xED\x95\x9C\xEA\xB5\xAD",
         {"\xED\x95\x9C", "\xED\x95\x9C\xEA\xB5\xAD", "\xEA\xB5\xAD"}},
        {"Hangul Jamo U+1100", "\xE1\x84\x80", {"\xE1\x84\x80", "\xE1\x84\x80"}},
        {"U+11FF is CJK", "\xE1\x87\xBF", {"\xE1\x87\xBF", "\xE1\x87\xBF"}},
        {"U+1200 is not CJK", "\xE1\x88\x80", {"\xE1\x88\x80"}},
        {"U+2E80 is CJK", "\xE2\xBA\x80", {"\xE2\xBA\x80", "\xE2\xBA\x80"}},
        {"U+2E7F is not CJK", "\xE2\xB9\xBF", {"\xE2\xB9\xBF"}},
        {"U+9FFF is CJK", "\xE9\xBF\xBF", {"\xE9\xBF\xBF", "\xE9\xBF\xBF"}},
        {"U+A000 is not CJK", "\xEA\x80\x80", {"\xEA\x80\x80"}},
        {"U+D7A3 is CJK", "\xED\x9E\xA3", {"\xED\x9E\xA3", "\xED\x9E\xA3"}},
        {"U+D7A4 is not CJK", "\xED\x9E\xA4", {"\xED\x9E\xA4"}},
        {"U+F900 is CJK", "\xEF\xA4\x80", {"\xEF\xA4\x80", "\xEF\xA4\x80"}},
        {"U+FAFF is CJK", "\xEF\xAB\xBF", {"\xEF\xAB\xBF", "\xEF\xAB\xBF"}},
        {"U+20000 is CJK", "\xF0\xA0\x80\x80", {"\xF0\xA0\x80\x80", "\xF0\xA0\x80\x80"}},
        {"U+2FA1F is CJK", "\xF0\xAF\xA8\x9F", {"\xF0\xAF\xA8\x9F", "\xF0\xAF\xA8\x9F"}},
        {"U+2FA20 is not CJK", "\xF0\xAF\xA8\xA0", {"\xF0\xAF\xA8\xA0"}},
        {"mixed Japanese", "\xE6\x9D\xB1\xE4\xBA\xAC" "2024\xE5\xB9\xB4",
         {"\xE6\x9D\xB1", "\xE6\x9D\xB1\xE4\xBA\xAC", "\xE4\xBA\xAC", "2024", "\xE5\xB9\xB4",
          "\xE5\xB9\xB4"}},
    });
    // The bigrams pass through process unchanged, since none is a stop word and none ends in an
    // ASCII s. A Latin plural right after CJK still stems.
    runProcessCases({
        {"CJK is not stemmed or stopped", ri + ben + yu, {ri, ri + ben, ben + yu, yu}},
        {"CJK with English plural", "BERT" + ri + "models", {"bert", ri, ri, "model"}},
    });
}

// ---------------------------------------------------------------------------
// Stemming
// ---------------------------------------------------------------------------

TEST(TextProcessorStem, PluralRules) {
    // Probes the length guards: ies, es and s are each too short for their own rule, and ses, yes
    // and dies show which rule fires first. Each suffix is matched byte by byte, so a CJK
    // character followed by s loses the s. stem, lemmatize and ref::stem must all agree.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"studies", "study"}, {"ies", "i"},       {"series", "sery"}, {"boxes", "box"},
        {"cases", "cas"},     {"runs", "run"},    {"class", "class"}, {"bus", "bu"},
        {"is", "is"},         {"", ""},           {"s", "s"},         {"es", "es"},
        {"ss", "ss"},         {"ses", "s"},       {"yes", "y"},       {"as", "as"},
        {"dies", "dy"},       {"glasses", "glass"}, {"address", "address"},
        {"classes", "class"}, {"xyz", "xyz"},     {"cats", "cat"},    {"ESS", "ESS"},
        {"CATS", "CATS"},  // byte rules: only lower-case suffixes match
        {"\xE6\x97\xA5s", "\xE6\x97\xA5"},        // byte lengths
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(TextProcessor::stem(in), out) << in;
        EXPECT_EQ(TextProcessor::lemmatize(in), out) << in;
        EXPECT_EQ(ref::stem(in), out) << in;
    }
}

TEST(TextProcessorProcess, Examples) {
    // Lowering happens before stemming, so STUDIES becomes study. Hello is a listed stop word, so
    // only world is left.
    runProcessCases({
        {"empty", "", {}},
        {"studies of classes", "The studies of classes", {"study", "class"}},
        {"cases", "cases", {"cas"}},
        {"plurals", "boxes runs bus is class series", {"box", "run", "bu", "class", "sery"}},
        {"hello is a stop word", "Hello, World!", {"world"}},
        {"upper-case plural", "STUDIES", {"study"}},
        {"punctuation", "\xE2\x80\x9CNeural networks\xE2\x80\x9D\xE2\x80\x94" "a survey",
         {"neural", "network", "survey"}},
        {"no-break space tag", "Deep\xC2\xA0Models", {"deep\xC2\xA0model"}},
    });
}

// ---------------------------------------------------------------------------
// Invalid UTF-8
// ---------------------------------------------------------------------------

TEST(TextProcessorInvalidUtf8, BrokenSequencesSeparate) {
    const std::string ri = "\xE6\x97\xA5", ben = "\xE6\x9C\xAC";
    // An invalid byte costs one byte and separates. A truncated sequence at the end loses only its
    // own bytes, and a lead followed by a valid sequence loses just the lead. Well-formed shapes
    // decode by value even when overlong, so they fold, separate or join CJK runs as their code
    // point would. Those with no rule keep their original bytes.
    runTokenCases({
        {"0xFF inside a word", "ab\xFF" "cd", {"ab", "cd"}},
        {"0xFE inside a word", "ab\xFE" "cd", {"ab", "cd"}},
        {"0xF8 lead (5-byte form)", "ab\xF8\x88\x80\x80\x80" "cd", {"ab", "cd"}},
        {"0xFC lead (6-byte form)", "\xFC\x84\x80\x80\x80\x80", {}},
        {"lone continuation byte", "ab\x80" "cd", {"ab", "cd"}},
        {"lone continuation 0xBF", "\xBF" "x", {"x"}},
        {"run of continuation bytes", "\x80\x81\x82\xBF", {}},
        {"truncated 3-byte at end", "ab\xE6\x97", {"ab"}},
        {"truncated 3-byte alone", "\xE6\x97", {}},
        {"truncated 2-byte at end", "ab\xC3", {"ab"}},
        {"truncated 4-byte at end", "ab\xF0\x9F\x98", {"ab"}},
        {"lead alone at end", "\xF0", {}},
        {"lead followed by ASCII", "\xC3" "a", {"a"}},
        {"3-byte lead with bad third byte", "\xE6\x97" "a", {"a"}},
        {"4-byte lead with bad fourth byte", "x\xF0\x9F\x98" "y", {"x", "y"}},
        {"lead followed by lead", ri.substr(0, 1) + ben, {ben, ben}},
        {"broken byte inside a CJK run", ri + "\xE6" + ben, {ri, ri, ben, ben}},
        {"broken bytes between CJK and Latin", ri + "\x80" "ab", {ri, ri, "ab"}},
        {"truncated after CJK", ri + "\xE6\x9C", {ri, ri}},
        // Well-formed but non-canonical sequences are used by value.
        {"overlong A (C1 81)", "\xC1\x81", {"a"}},
        {"overlong A inside a word", "x\xC1\x81y", {"xay"}},
        {"overlong NUL (C0 80) separates", "x\xC0\x80y", {"x", "y"}},
        {"overlong 3-byte A", "\xE0\x81\x81", {"a"}},
        {"overlong 4-byte A", "\xF0\x80\x81\x81" "b", {"ab"}},
        {"overlong e-acute folds", "caf\xE0\x83\xA9", {"cafe"}},
        {"overlong em dash separates", "a\xF0\x82\x80\x94" "b", {"a", "b"}},
        {"overlong no-break space kept as its bytes", "a\xE0\x82\xA0" "b",
         {"a\xE0\x82\xA0" "b"}},
        {"overlong CJK yields the canonical encoding", "\xF0\x86\x97\xA5", {ri, ri}},
        {"overlong full-width A", "\xF0\x8F\xBC\xA1", {"a"}},
        {"surrogate kept as its bytes", "a\xED\xA0\x80" "b", {"a\xED\xA0\x80" "b"}},
        {"above U+10FFFF kept", "\xF4\x90\x80\x80", {"\xF4\x90\x80\x80"}},
        {"F7 BF BF BF kept", "x\xF7\xBF\xBF\xBF", {"x\xF7\xBF\xBF\xBF"}},
    });
    // A broken byte splits the stop word the into th and e, neither of which is listed. At the
    // edges of cats the broken bytes only separate, so the plural still stems.
    runProcessCases({
        {"stop word split by a broken byte", "th\xFF" "e", {"th", "e"}},
        {"plural after a broken byte", "\x80" "cats\xE6", {"cat"}},
    });
}

// Every prefix of a text with multi-byte characters, each in an exact-size
// buffer: no read past the end, and the same answer as the reference model.
TEST(TextProcessorInvalidUtf8, EveryTruncationIsSafe) {
    // Mixes 2-, 3- and 4-byte characters with full-width, CJK and ruled punctuation. The prefixes
    // then cut sequences at every byte offset, and the suffixes start on continuation bytes.
    const std::string text =
        "Caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E \xF0\xA0\x80\x80 "
        "\xE2\x80\x9Cq\xE2\x80\x9D \xEF\xBC\xA1 \xC5\x92 x\xC2\xA0y \xF0\x9F\x98\x80";
    // Each prefix goes through ExactBuffer, so a read past a truncated sequence would land outside
    // the allocation.
    for (std::size_t n = 0; n <= text.size(); ++n) {
        const std::string prefix = text.substr(0, n);
        EXPECT_EQ(tokenize(prefix), ref::tokenize(prefix)) << n;
        EXPECT_EQ(process(prefix), ref::process(prefix)) << n;
    }
    for (std::size_t start = 0; start <= text.size(); ++start) {
        const std::string suffix = text.substr(start);
        EXPECT_EQ(tokenize(suffix), ref::tokenize(suffix)) << start;
    }
}

// ---------------------------------------------------------------------------
// Differential tests against the reference model
// ---------------------------------------------------------------------------

TEST(TextProcessorDifferential, RandomFragmentsMatchReference) {
    // The pieces cover each rule boundary tested above. Stray leads and continuation bytes combine
    // with neighbouring pieces into new sequences, which may be valid, overlong or broken.
    const std::vector<std::string> pieces = {
        "a", "Z", "s", "es", "ies", "the", "The", "AND", "classes", "studies", "cases", "hers",
        "0", "9", " ", "  ", "\t", "\n", ".", ",", "'", "-", "_", "\x01", std::string(1, '\0'),
        "\xC3\xA9", "\xC3\x89", "\xC3\x9F", "\xC5\x92", "\xC5\x93", "\xC5\xB8", "\xC3\x90",
        "\xC3\x97", "\xC3\xBE", "\xC2\xA0", "\xC2\xA1", "\xC2\xAA", "\xC2\xB5", "\xC2\xBA",
        "\xC2\xBF", "\xC2\x85", "\xE2\x80\x94", "\xE2\x80\x9C", "\xE2\x80\x80", "\xE2\x81\xAF",
        "\xE2\x81\xB0", "\xE1\xBF\xBF", "\xE6\x97\xA5", "\xE6\x9C\xAC", "\xE3\x80\x80",
        "\xE3\x80\x82", "\xE1\x84\x80", "\xE1\x87\xBF", "\xEA\xB0\x80", "\xED\x9E\xA3",
        "\xEF\xA4\x80", "\xEF\xAB\xBF", "\xF0\xA0\x80\x80", "\xF0\xAF\xA8\x9F", "\xE2\xBA\x80",
        "\xE9\xBF\xBF", "\xEA\x80\x80", "\xEF\xBC\xA1", "\xEF\xBD\x9A", "\xEF\xBC\x91",
        "\xEF\xBC\x81", "\xEF\xBD\x9E", "\xEF\xBD\x9F", "\xCE\xB1", "\xD0\x96", "\xC1\x81",
        "\xC0\x80", "\xE0\x81\x81", "\xF0\x80\x81\x81", "\xF0\x86\x97\xA5", "\xE0\x83\xA9",
        "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xF7\xBF\xBF\xBF", "\x80", "\xBF", "\xC3", "\xE6",
        "\xE6\x97", "\xF0", "\xF0\x9F", "\xF0\x9F\x98", "\xF8", "\xFE", "\xFF",
    };
    // A fixed seed replays the same 20000 texts. ASSERT stops at the first mismatch and prints its
    // input in hex.
    std::mt19937 rng(12345);
    std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
    std::uniform_int_distribution<int> len(0, 40);
    for (int iter = 0; iter < 20000; ++iter) {
        std::string s;
        const int k = len(rng);
        for (int i = 0; i < k; ++i) s += pieces[pick(rng)];
        ASSERT_EQ(tokenize(s), ref::tokenize(s)) << hex(s);
        ASSERT_EQ(process(s), ref::process(s)) << hex(s);
    }
}

TEST(TextProcessorDifferential, RandomBytesMatchReference) {
    std::mt19937 rng(777);
    std::uniform_int_distribution<int> byte(0, 255);
    // Half the bytes come from 0x80 to 0xFF, so leads and continuation bytes meet often enough to
    // form valid multi-byte sequences as well as broken ones.
    std::uniform_int_distribution<int> highBiased(0x80, 0xFF);
    std::uniform_int_distribution<int> len(0, 64);
    std::bernoulli_distribution high(0.5);
    for (int iter = 0; iter < 20000; ++iter) {
        std::string s;
        const int k = len(rng);
        for (int i = 0; i < k; ++i)
            s += static_cast<char>(high(rng) ? highBiased(rng) : byte(rng));
        ASSERT_EQ(tokenize(s), ref::tokenize(s)) << hex(s);
        ASSERT_EQ(process(s), ref::process(s)) << hex(s);
    }
}

TEST(TextProcessorDifferential, LongWordsAndLargeText) {
    // A word longer than the pending buffer's inline storage, and a large
    // text, both through the same path as the reference.
    std::string longWord(5000, 'Q');
    // A folded é and a no-break space keep the word whole, so the -ies rule applies at the end of
    // a token of 5306 bytes.
    longWord += "\xC3\xA9\xC2\xA0" + std::string(300, 'x') + "ies";
    EXPECT_EQ(process(longWord), ref::process(longWord));
    EXPECT_EQ(tokenize(longWord), ref::tokenize(longWord));

    std::string big;
    // 2000 repeats of a sentence with stop words, plurals, CJK, a fold and ruled punctuation, each
    // ending in a distinct number.
    for (int i = 0; i < 2000; ++i)
        big += "The studies of \xE6\x97\xA5\xE6\x9C\xAC classes, caf\xC3\xA9s and "
               "\xE2\x80\x9Cseries\xE2\x80\x9D \xE2\x80\x94 item " + std::to_string(i) + ". ";
    EXPECT_EQ(process(big), ref::process(big));
    EXPECT_EQ(tokenize(big), ref::tokenize(big));
}

// forEachTerm hands each term over as a view; the indexer stores only what
// it keeps, so the views must spell exactly process()'s terms, in order.
Tokens forEachTerm(std::string_view s) {
    ExactBuffer b(s);
    Tokens terms;
    // Each view is copied inside the callback, so the comparison does not depend on how long the
    // views stay valid.
    auto keep = [&terms](std::string_view term) { terms.emplace_back(term); };
    TextProcessor::forEachTerm(b.view(), keep);
    return terms;
}

TEST(TextProcessorForEachTerm, SameTermsAsProcess) {
    // Stop words of every length next to words that share their length and
    // first letter, stems to "y" on the stack and past it, CJK, broken UTF-8.
    const std::vector<std::string> texts = {
        "",
        "the The them theme these thesis yourselves yourselvesx ourselves oursel",
        "a b i ii oh ox wow won can't cannot cant very verys",
        "studies queries ies xies " + std::string(63, 'b') + "ies " + std::string(64, 'c') + "ies " +
            std::string(200, 'd') + "ies",
        "The studies of \xE6\x97\xA5\xE6\x9C\xAC classes, caf\xC3\xA9s and \xE2\x80\x9Cseries\xE2\x80\x9D",
        "\xEF\xBC\xA1\xEF\xBD\x9A \xC3\x89" "COLES Stra\xC3\x9F" "es \xC3 \xE6\x97 \xF0\x9F\x98 \xFF",
    };
    // forEachTerm must give process's terms in the same order, including for the empty text.
    for (const std::string& text : texts) EXPECT_EQ(forEachTerm(text), process(text)) << hex(text);

    // Random texts made of the pieces above and of plain bytes.
    const std::vector<std::string> pieces = {
        "a", "s", "es", "ies", "the", "AND", "studies", "cases", "hers", "yourselves", " ", ".",
        "'", "\xC3\xA9", "\xC3\x9F", "\xC5\x92", "\xE2\x80\x94", "\xE6\x97\xA5",
        "\xE6\x9C\xAC", "\xEF\xBC\xA1", "\xC1\x81", "\x80", "\xC3", "\xF0\x9F", "\xFF",
    };
    // Every seventh character is a raw random byte, which may complete or break the multi-byte
    // pieces next to it.
    std::mt19937 rng(4242);
    std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> len(0, 40);
    for (int iter = 0; iter < 5000; ++iter) {
        std::string s;
        const int k = len(rng);
        for (int i = 0; i < k; ++i) {
            if (i % 7 == 6) s += static_cast<char>(byte(rng));
            else s += pieces[pick(rng)];
        }
        ASSERT_EQ(forEachTerm(s), process(s)) << hex(s);
    }
}

// Builds the expected result by hand: tokenize_legacy, then the STOP_WORDS lookup, then lemmatize,
// in that order. process must equal this composition.
TEST(TextProcessorProcess, EqualsStemOfNonStopTokens) {
    const std::string text =
        "Researchers' studies: The QUICK brown foxes jumped over lazy dogs\xE2\x80\x94"
        "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E classes, buses; Stra\xC3\x9F" "es, \xC3\x89" "COLES.";
    Tokens expected;
    for (const std::string& t : TextProcessor::tokenize_legacy(text))
        if (!TextProcessor::STOP_WORDS.count(t)) expected.push_back(TextProcessor::lemmatize(t));
    EXPECT_EQ(TextProcessor::process(text), expected);
}

// ---------------------------------------------------------------------------
// Helpers
// ---------------------------------------------------------------------------

TEST(TextProcessorHelpers, ToLowerChangesOnlyAsciiCapitals) {
    // All 256 byte values, so every byte outside A to Z is checked to pass unchanged.
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    const std::string lowered = TextProcessor::toLower(all);
    ASSERT_EQ(lowered.size(), 256u);
    for (int b = 0; b < 256; ++b) {
        const char expected = (b >= 'A' && b <= 'Z') ? static_cast<char>(b + 32)
                                                     : static_cast<char>(b);
        EXPECT_EQ(lowered[b], expected) << b;
    }
    // É is two bytes at 0x80 and above, so only the ASCII tail changes.
    EXPECT_EQ(TextProcessor::toLower("\xC3\x89" "COLE"), "\xC3\x89" "cole");
    EXPECT_EQ(TextProcessor::toLower(""), "");
}

TEST(TextProcessorHelpers, Utf8Append) {
    // Covers the boundaries between the 1-, 2-, 3- and 4-byte forms, a surrogate, and values past
    // U+10FFFF up to the 21-bit limit.
    const std::vector<std::pair<std::uint32_t, std::string>> cases = {
        {0x00, std::string(1, '\0')},
        {0x41, "A"},
        {0x7F, "\x7F"},
        {0x80, "\xC2\x80"},
        {0xE9, "\xC3\xA9"},
        {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},
        {0x65E5, "\xE6\x97\xA5"},
        {0xD800, "\xED\xA0\x80"},
        {0xFFFF, "\xEF\xBF\xBF"},
        {0x10000, "\xF0\x90\x80\x80"},
        {0x20000, "\xF0\xA0\x80\x80"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"},
        {0x1FFFFF, "\xF7\xBF\xBF\xBF"},
    };
    for (const auto& [cp, bytes] : cases) {
        std::string out = "pre";
        // The prefix "pre" shows that utf8Append appends to out rather than replacing it.
        TextProcessor::utf8Append(cp, out);
        EXPECT_EQ(out, "pre" + bytes) << std::hex << cp;
    }
    std::string big;
    TextProcessor::utf8Append(0xFFFFFFFFu, big);  // does not fit: 4 bytes, low 21 bits
    EXPECT_EQ(big.size(), 4u);
}

TEST(TextProcessorConcurrency, ManyThreadsGetTheSameAnswer) {
    std::string text;
    for (int i = 0; i < 200; ++i)
        text += "Parallel studies of \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E caf\xC3\xA9s, run " +
                std::to_string(i) + ". ";
    // The answer from a single thread is computed before any thread starts and serves as the
    // expected result.
    const Tokens expected = TextProcessor::process(text);
    std::vector<std::thread> threads;
    std::vector<int> ok(8, 0);
    // Eight threads each call process 50 times on the same text. Each writes only its own slot of
    // ok, and the slots are read after every join.
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            bool same = true;
            // The && short-circuits, so once one call differs the thread makes no further calls.
            for (int i = 0; i < 50; ++i) same = same && TextProcessor::process(text) == expected;
            ok[t] = same ? 1 : 0;
        });
    for (auto& th : threads) th.join();
    for (int t = 0; t < 8; ++t) EXPECT_EQ(ok[t], 1) << t;
}

}  // namespace
