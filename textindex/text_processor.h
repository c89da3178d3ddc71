// Text normaliser of the full-text index engine.
//
// TextProcessor turns a UTF-8 text into the terms under which the index
// stores and finds it: words of ASCII letters and digits (accented Latin
// letters folded to ASCII, other non-ASCII letters kept inside the word),
// overlapping one- and two-character tokens for runs of CJK characters,
// ASCII lower-casing, stop-word removal and plural stripping.  The same
// `process` is applied to page fields, query words and filter values.
//
// Punctuation is not part of a word: besides ASCII punctuation, U+2000..U+206F
// (general punctuation: curly quotes, dashes, ellipsis, special spaces) and
// U+00A1..U+00BF except U+00AA, U+00B5 and U+00BA separate words.  U+00A0
// (no-break space) stays a word character, because the vault stores spaces
// inside tags with it.  Invalid UTF-8 never reads past the end of the input;
// see tokenize_legacy for how each kind of broken input is handled.
//
// Terms are byte strings and are compared byte for byte everywhere (index,
// queries, filters), so any change to these rules changes which stored terms
// a query can meet: existing indexes would have to be rebuilt.
//
// All operations are static, pure and thread-safe.  They never throw except
// std::bad_alloc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

class TextProcessor {
public:
    // The 174 distinct stop words, built during static initialisation from a
    // fixed table of 175 entries ("very" stands twice).  Never changed.
    // (process() itself uses a compile-time copy of the same table, so it is
    // safe to call from any static initialiser.)
    static const std::unordered_set<std::string> STOP_WORDS;

    // Number of entries of the fixed stop-word table (duplicates included).
    static constexpr std::size_t kStopWordTableEntries = 175;

    // Tokenise, drop stop words, stem.  Terms in text order, duplicates kept.
    static std::vector<std::string> process(std::string_view text);

    // The terms of process(text), in the same order, each handed to
    // sink(context, term) as a view valid only during that call: no string
    // and no list is built, which is what the indexer needs per page.
    using TermSink = void (*)(void* context, std::string_view term);
    static void forEachTerm(std::string_view text, TermSink sink, void* context);
    // The same with any callable taking a std::string_view.
    template <class Sink>
    static void forEachTerm(std::string_view text, Sink& sink) {
        forEachTerm(
            text, [](void* context, std::string_view term) { (*static_cast<Sink*>(context))(term); },
            &sink);
    }

    // Tokens in text order, duplicates kept (lower-cased, no stop-word
    // removal, no stemming).
    //
    // Broken UTF-8:
    //   * a lone continuation byte (0x80..0xBF), a byte 0xF8..0xFF, a lead byte
    //     whose sequence would run past the end of the text, or a lead byte
    //     followed by a byte that is not 10xxxxxx is a separator, and the scan
    //     moves on by one byte only (each byte of a broken sequence is looked
    //     at again);
    //   * well-formed but non-canonical sequences are decoded and used by
    //     value without further validation: an overlong form of a value below
    //     U+0080 acts as that ASCII character (C1 81 is "a", C0 80 a
    //     separator); surrogates and values above U+10FFFF are word characters
    //     kept as their bytes; an overlong form of a CJK value yields the
    //     canonical UTF-8 encoding of that value as (part of) its CJK token.
    static std::vector<std::string> tokenize_legacy(std::string_view text);

    // stem() of a copy of the token.
    static std::string lemmatize(std::string_view token);

    // Strips an English plural ending (byte-wise; "cases" -> "cas" is meant):
    // "...ies" (>= 4 bytes) -> "...y"; "...es" (>= 3) -> drop 2;
    // "...s" (>= 3, not "...ss") -> drop 1; else unchanged.
    static std::string stem(std::string word);

    // ASCII replacement of an accented Latin code point, or "" when none.
    static std::string foldLatin(std::uint32_t codePoint);

    // Copy with "A".."Z" lower-cased; every other byte unchanged.
    static std::string toLower(std::string_view text);

    // Appends the UTF-8 encoding of codePoint (1 byte below U+0080, 2 below
    // U+0800, 3 below U+10000, else 4) to out.  Values above U+1FFFFF do not
    // fit in 4 bytes; only their low 21 bits are encoded.
    static void utf8Append(std::uint32_t codePoint, std::string& out);

    // True when `word` is one of the stop words (same answer as
    // STOP_WORDS.count(word) != 0, without building a std::string).
    static bool isStopWord(std::string_view word) noexcept;
};
