// Text normaliser; the rules are summarised in text_processor.h.
//
// Implementation notes
// --------------------
// tokenize_legacy(), process() and forEachTerm() share one single-pass
// tokeniser (tokenizeInto) that hands each finished token to a sink.  The
// sink of tokenize_legacy() stores every token; the sinks of process() and
// forEachTerm() test the stop words and stem in place, so neither builds the
// intermediate token list.  process() makes no allocation per token beyond
// the term string itself (terms of up to 15 bytes live in the std::string
// small buffer); forEachTerm() makes none at all.
//
// Hot-path choices:
//   * a 256-entry table maps an ASCII byte to its lower-case form when it is a
//     letter or digit (0 otherwise), so a run of word bytes is found and
//     lower-cased in a tight loop; lower-casing each byte as it is appended
//     gives the same word as lower-casing the finished word, because
//     toLower() changes only "A".."Z";
//   * the pending word lives in a reusable buffer with 128 bytes inline;
//   * the stop-word test is a compile-time open-addressing table (174 words,
//     512 slots) with a length and first-byte pre-check, built from the same
//     175-entry table as STOP_WORDS;
//   * stemming computes the new length and copies the term once.

#include "textindex/text_processor.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

namespace {

// ---------------------------------------------------------------------------
// Stop words: the fixed table of 175 entries ("very" stands twice).
// ---------------------------------------------------------------------------
constexpr std::array<std::string_view, TextProcessor::kStopWordTableEntries> kStopWordTable = {
    "a", "about", "above", "after", "again", "against", "all", "am", "an", "and", "any", "are",
    "as", "at", "be", "because", "been", "before", "being", "below", "between", "both", "but",
    "by", "can", "could", "did", "do", "does", "doing", "down", "during", "each", "few", "for",
    "from", "further", "had", "has", "have", "having", "he", "her", "here", "hers", "herself",
    "him", "himself", "his", "how", "i", "if", "in", "into", "is", "it", "its", "itself", "just",
    "me", "more", "most", "my", "myself", "no", "nor", "not", "now", "of", "off", "on", "once",
    "only", "or", "other", "our", "ours", "ourselves", "out", "over", "own", "same", "she",
    "should", "so", "some", "such", "than", "that", "the", "their", "theirs", "them",
    "themselves", "then", "there", "these", "they", "this", "those", "through", "to", "too",
    "under", "until", "up", "very", "was", "we", "were", "what", "when", "where", "which",
    "while", "who", "whom", "why", "will", "with", "would", "you", "your", "yours", "yourself",
    "yourselves", "shall", "may", "might", "must", "ought", "can't", "cannot", "couldn't",
    "hasn't", "haven't", "isn't", "aren't", "wasn't", "weren't", "won't", "wouldn't", "don't",
    "doesn't", "didn't", "oh", "ah", "wow", "oops", "hey", "hi", "hello", "alas", "bravo",
    "hurray", "ouch", "phew", "shh", "ugh", "yuck", "aha", "gee", "hmm", "yay", "actually",
    "basically", "literally", "simply", "possibly", "probably", "maybe", "quite", "rather",
    "really", "very",
};

constexpr std::size_t kStopSlots = 512;  // power of two, load factor ~0.34

constexpr std::uint32_t stopHash(const char* p, std::size_t n) {
    std::uint32_t h = static_cast<std::uint32_t>(n) * 0x9E3779B1u;
    h ^= static_cast<unsigned char>(p[0]);
    h ^= static_cast<std::uint32_t>(static_cast<unsigned char>(p[n - 1])) << 8;
    h ^= static_cast<std::uint32_t>(static_cast<unsigned char>(p[n >> 1])) << 16;
    h *= 0x85EBCA6Bu;
    h ^= h >> 15;
    h *= 0xC2B2AE35u;
    h ^= h >> 13;
    return h;
}

struct StopTable {
    std::array<std::string_view, kStopSlots> slots{};
    std::size_t count = 0;
    std::size_t maxLen = 0;
};

constexpr StopTable buildStopTable() {
    StopTable t;
    for (std::string_view w : kStopWordTable) {
        std::size_t i = stopHash(w.data(), w.size()) & (kStopSlots - 1);
        bool dup = false;
        while (!t.slots[i].empty()) {
            if (t.slots[i] == w) {
                dup = true;
                break;
            }
            i = (i + 1) & (kStopSlots - 1);
        }
        if (!dup) {
            t.slots[i] = w;
            ++t.count;
            if (w.size() > t.maxLen) t.maxLen = w.size();
        }
    }
    return t;
}

constexpr StopTable kStopTable = buildStopTable();
static_assert(kStopTable.count == 174, "the stop-word set holds 174 distinct words");

// For each length, the first letters of the stop words of that length (bit
// c - 'a'): most words are rejected here without hashing.
constexpr std::array<std::uint32_t, 16> buildStopFirstLetters() {
    std::array<std::uint32_t, 16> t{};
    for (std::string_view w : kStopWordTable) t[w.size()] |= std::uint32_t{1} << (w[0] - 'a');
    return t;
}
constexpr std::array<std::uint32_t, 16> kStopFirstLetters = buildStopFirstLetters();
static_assert(kStopTable.maxLen < kStopFirstLetters.size());

inline bool isStop(const char* p, std::size_t n) noexcept {
    if (n == 0 || n > kStopTable.maxLen) return false;
    // Every stop word starts with a lower-case ASCII letter.
    const unsigned first = static_cast<unsigned>(static_cast<unsigned char>(p[0])) - 'a';
    if (first > unsigned{'z' - 'a'}) return false;
    if ((kStopFirstLetters[n] >> first & 1u) == 0) return false;
    std::size_t i = stopHash(p, n) & (kStopSlots - 1);
    for (;;) {
        std::string_view s = kStopTable.slots[i];
        if (s.empty()) return false;
        if (s.size() == n && std::memcmp(s.data(), p, n) == 0) return true;
        i = (i + 1) & (kStopSlots - 1);
    }
}

// ---------------------------------------------------------------------------
// Character tables.
// ---------------------------------------------------------------------------

// Lower-case form of an ASCII letter or digit; 0 for every other byte.
constexpr std::array<char, 256> buildAlnumLower() {
    std::array<char, 256> t{};
    for (int c = '0'; c <= '9'; ++c) t[c] = static_cast<char>(c);
    for (int c = 'a'; c <= 'z'; ++c) t[c] = static_cast<char>(c);
    for (int c = 'A'; c <= 'Z'; ++c) t[c] = static_cast<char>(c - 'A' + 'a');
    return t;
}
constexpr std::array<char, 256> kAlnumLower = buildAlnumLower();

// foldLatin for U+00C0..U+00FF (index cp - 0xC0); nullptr means no replacement.
constexpr std::array<const char*, 64> kFoldC0 = {
    // C0..C7: À Á Â Ã Ä Å Æ Ç
    "a", "a", "a", "a", "a", "a", "ae", "c",
    // C8..CF: È É Ê Ë Ì Í Î Ï
    "e", "e", "e", "e", "i", "i", "i", "i",
    // D0..D7: Ð Ñ Ò Ó Ô Õ Ö ×
    nullptr, "n", "o", "o", "o", "o", "o", nullptr,
    // D8..DF: Ø Ù Ú Û Ü Ý Þ ß
    "o", "u", "u", "u", "u", "y", nullptr, "ss",
    // E0..E7: à á â ã ä å æ ç
    "a", "a", "a", "a", "a", "a", "ae", "c",
    // E8..EF: è é ê ë ì í î ï
    "e", "e", "e", "e", "i", "i", "i", "i",
    // F0..F7: ð ñ ò ó ô õ ö ÷
    "d", "n", "o", "o", "o", "o", "o", nullptr,
    // F8..FF: ø ù ú û ü ý þ ÿ
    "o", "u", "u", "u", "u", "y", "t", "y",
};

// foldLatin's public answer (upper-case "OE" and "Y" included).
inline std::string_view foldView(std::uint32_t cp) noexcept {
    if (cp >= 0xC0 && cp <= 0xFF) {
        const char* s = kFoldC0[cp - 0xC0];
        return s ? std::string_view(s) : std::string_view();
    }
    if (cp == 0x152) return "OE";
    if (cp == 0x153) return "oe";
    if (cp == 0x178) return "Y";
    return {};
}

// foldLatin already lower-cased (what ends up in a flushed word).
inline std::string_view foldLowerView(std::uint32_t cp) noexcept {
    if (cp >= 0xC0 && cp <= 0xFF) {
        const char* s = kFoldC0[cp - 0xC0];
        return s ? std::string_view(s) : std::string_view();
    }
    if (cp == 0x152 || cp == 0x153) return "oe";
    if (cp == 0x178) return "y";
    return {};
}

inline bool isCjk(std::uint32_t cp) noexcept {
    return (cp >= 0x1100 && cp <= 0x11FF) || (cp >= 0x2E80 && cp <= 0x9FFF) ||
           (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) ||
           (cp >= 0x20000 && cp <= 0x2FA1F);
}

// General punctuation and the Latin-1 punctuation/symbols (except the ordinal
// indicators and the micro sign, which belong to words) separate words.  Only
// called for values of U+0080 and above that are not CJK.
inline bool isRuledSeparator(std::uint32_t cp) noexcept {
    if (cp >= 0x2000 && cp <= 0x206F) return true;
    if (cp >= 0xA1 && cp <= 0xBF) return cp != 0xAA && cp != 0xB5 && cp != 0xBA;
    return false;
}

// Writes the UTF-8 encoding of cp (as utf8Append) to out; returns its length.
inline std::size_t encodeUtf8(std::uint32_t cp, char* out) noexcept {
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | ((cp >> 18) & 0x07));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

// Decodes one multi-byte sequence starting at p (*p >= 0x80) without reading
// at or past `end`.  Returns its length (2..4), or 0 when the character is
// invalid: a continuation byte or 0xF8..0xFF as lead, a sequence cut off by
// the end of the text, or a following byte that is not 10xxxxxx.  Overlong
// forms, surrogates and values above U+10FFFF are decoded as they come.
inline std::size_t decodeMultiByte(const unsigned char* p, const unsigned char* end,
                                   std::uint32_t& cp) noexcept {
    const unsigned b = p[0];
    const std::size_t avail = static_cast<std::size_t>(end - p);
    if (b < 0xC0) return 0;
    if (b < 0xE0) {
        if (avail < 2 || (p[1] & 0xC0) != 0x80) return 0;
        cp = ((b & 0x1Fu) << 6) | (p[1] & 0x3Fu);
        return 2;
    }
    if (b < 0xF0) {
        if (avail < 3 || (p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80) return 0;
        cp = ((b & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
        return 3;
    }
    if (b < 0xF8) {
        if (avail < 4 || (p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80 ||
            (p[3] & 0xC0) != 0x80)
            return 0;
        cp = ((b & 0x07u) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) |
             (p[3] & 0x3Fu);
        return 4;
    }
    return 0;
}

// The pending word: a growable byte buffer with inline storage, reused for
// every word of one call.
class WordBuffer {
public:
    char* data() noexcept { return data_; }
    std::size_t size() const noexcept { return len_; }
    bool empty() const noexcept { return len_ == 0; }
    void clear() noexcept { len_ = 0; }

    // Room for `extra` more bytes; returns where they go.
    char* grow(std::size_t extra) {
        if (extra > cap_ - len_) reallocate(len_ + extra);
        return data_ + len_;
    }
    void commit(std::size_t n) noexcept { len_ += n; }
    void push(char c) {
        grow(1)[0] = c;
        ++len_;
    }
    void append(const char* p, std::size_t n) {
        std::memcpy(grow(n), p, n);
        len_ += n;
    }

private:
    void reallocate(std::size_t need) {
        std::size_t cap = cap_ * 2;
        if (cap < need) cap = need;
        auto fresh = std::make_unique<char[]>(cap);
        std::memcpy(fresh.get(), data_, len_);
        heap_ = std::move(fresh);
        data_ = heap_.get();
        cap_ = cap;
    }

    char inline_[128];
    char* data_ = inline_;
    std::size_t len_ = 0;
    std::size_t cap_ = sizeof(inline_);
    std::unique_ptr<char[]> heap_;
};

// The one tokeniser behind tokenize_legacy and process.  Calls sink(p, n) for
// each token in text order; p points to n bytes valid only during the call.
// Invariant: while prevCjk is set the pending word is empty (a CJK character
// flushes it, and any word character clears prevCjk before it is appended).
template <class Sink>
void tokenizeInto(std::string_view text, Sink&& sink) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* const end = p + text.size();

    WordBuffer word;
    bool prevCjk = false;   // the previous character was a CJK character
    char prev[4];           // its UTF-8 text
    std::size_t prevLen = 0;

    auto flushWord = [&] {
        if (!word.empty()) {
            sink(word.data(), word.size());
            word.clear();
        }
    };
    auto emitPrevCjk = [&] {
        if (prevCjk) {
            sink(prev, prevLen);
            prevCjk = false;
        }
    };
    auto separator = [&] {
        flushWord();
        emitPrevCjk();
    };

    while (p < end) {
        const unsigned b = *p;
        if (b < 0x80) {
            if (kAlnumLower[b] != 0) {
                // Fast path: a run of ASCII letters and digits, found and
                // lower-cased in one pass, a bounded chunk at a time so that
                // the pending word grows only as far as the run goes.
                emitPrevCjk();
                constexpr std::size_t kChunk = 32;
                for (;;) {
                    const std::size_t room =
                        std::min(kChunk, static_cast<std::size_t>(end - p));
                    char* d = word.grow(room);
                    std::size_t k = 0;
                    for (; k < room; ++k) {
                        const char lc = kAlnumLower[p[k]];
                        if (lc == 0) break;
                        d[k] = lc;
                    }
                    word.commit(k);
                    p += k;
                    if (k < room || p == end) break;
                }
            } else {
                // After one separator the word is flushed and the CJK flag is
                // clear, so further ASCII separators change nothing: skip them.
                separator();
                ++p;
                while (p < end && *p < 0x80 && kAlnumLower[*p] == 0) ++p;
            }
            continue;
        }

        std::uint32_t cp = 0;
        const std::size_t n = decodeMultiByte(p, end, cp);
        if (n == 0) {
            // Invalid: a separator, and move on by one byte only.
            separator();
            ++p;
            continue;
        }
        if (cp >= 0xFF01 && cp <= 0xFF5E) cp -= 0xFEE0;  // full-width ASCII forms

        if (cp < 0x80) {
            // ASCII by value (full-width form or overlong sequence).
            const char lc = kAlnumLower[cp];
            if (lc != 0) {
                emitPrevCjk();
                word.push(lc);
            } else {
                separator();
            }
        } else if (isCjk(cp)) {
            flushWord();
            char cur[4];
            const std::size_t curLen = encodeUtf8(cp, cur);
            if (prevCjk) {
                char pair[8];
                std::memcpy(pair, prev, prevLen);
                std::memcpy(pair + prevLen, cur, curLen);
                sink(pair, prevLen + curLen);
            } else {
                sink(cur, curLen);
            }
            std::memcpy(prev, cur, curLen);
            prevLen = curLen;
            prevCjk = true;
        } else if (isRuledSeparator(cp)) {
            separator();
        } else {
            // Any other non-ASCII character is a word character.
            emitPrevCjk();
            const std::string_view f = foldLowerView(cp);
            if (!f.empty()) {
                word.append(f.data(), f.size());
            } else {
                word.append(reinterpret_cast<const char*>(p), n);
            }
        }
        p += n;
    }
    separator();
}

// Stemmed length of the n-byte term p, and whether its last byte becomes 'y'
// (rule 1).  Mirrors TextProcessor::stem.
inline std::size_t stemmedLength(const char* p, std::size_t n, bool& toY) noexcept {
    toY = false;
    if (n >= 3 && p[n - 1] == 's') {
        if (p[n - 2] == 'e') {
            if (n >= 4 && p[n - 3] == 'i') {
                toY = true;  // "...ies" -> "...y"
                return n - 2;
            }
            return n - 2;  // "...es" -> "..."
        }
        if (p[n - 2] != 's') return n - 1;  // "...s" -> "..."
    }
    return n;
}

}  // namespace

const std::unordered_set<std::string> TextProcessor::STOP_WORDS = [] {
    std::unordered_set<std::string> s;
    s.reserve(kStopWordTable.size());
    for (std::string_view w : kStopWordTable) s.emplace(w);  // a repeat is skipped
    return s;
}();

bool TextProcessor::isStopWord(std::string_view word) noexcept {
    return isStop(word.data(), word.size());
}

std::vector<std::string> TextProcessor::tokenize_legacy(std::string_view text) {
    std::vector<std::string> tokens;
    tokens.reserve(text.size() / 4 + 1);
    tokenizeInto(text, [&tokens](const char* p, std::size_t n) { tokens.emplace_back(p, n); });
    return tokens;
}

std::vector<std::string> TextProcessor::process(std::string_view text) {
    std::vector<std::string> terms;
    terms.reserve(text.size() / 4 + 1);
    tokenizeInto(text, [&terms](const char* p, std::size_t n) {
        if (isStop(p, n)) return;
        bool toY = false;
        const std::size_t len = stemmedLength(p, n, toY);
        std::string& t = terms.emplace_back(p, len);
        if (toY) t[len - 1] = 'y';
    });
    return terms;
}

void TextProcessor::forEachTerm(std::string_view text, TermSink sink, void* context) {
    std::string longTerm;  // a stemmed "...ies" term too long for the stack
    // Inlined at each of the tokeniser's calls: it runs once per token.
    tokenizeInto(text, [&](const char* p, std::size_t n) __attribute__((always_inline)) {
        if (isStop(p, n)) return;
        bool toY = false;
        const std::size_t len = stemmedLength(p, n, toY);
        if (!toY) {
            sink(context, std::string_view(p, len));
            return;
        }
        char shortTerm[64];
        char* term = shortTerm;
        if (len > sizeof(shortTerm)) {
            longTerm.assign(p, len);
            term = longTerm.data();
        } else {
            std::memcpy(shortTerm, p, len);
        }
        term[len - 1] = 'y';
        sink(context, std::string_view(term, len));
    });
}

std::string TextProcessor::lemmatize(std::string_view token) {
    return stem(std::string(token));
}

std::string TextProcessor::stem(std::string word) {
    bool toY = false;
    const std::size_t len = stemmedLength(word.data(), word.size(), toY);
    word.resize(len);
    if (toY) word[len - 1] = 'y';
    return word;
}

std::string TextProcessor::foldLatin(std::uint32_t codePoint) {
    return std::string(foldView(codePoint));
}

std::string TextProcessor::toLower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

void TextProcessor::utf8Append(std::uint32_t codePoint, std::string& out) {
    char buf[4];
    out.append(buf, encodeUtf8(codePoint, buf));
}
