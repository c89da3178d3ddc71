// Micro-benchmarks of TextProcessor.
//
// Corpora (built once, deterministic):
//   * English: realistic research-paper prose (embedded sentences recombined
//     with a fixed-seed PRNG, with numbers, citations, the odd accented word,
//     curly quotes and dashes as they come out of PDFs), ~512 KB.
//   * Debian docs: plain-text files under /usr/share/doc (README*, *.txt,
//     NEWS, copyright), sorted by path, ~512 KB; falls back to the English
//     corpus when fewer than 64 KB are found.  The label says which was used.
//   * Mixed CJK: Chinese (with some Japanese and Korean) sentences with Latin
//     terms, numbers and CJK punctuation, ~512 KB.
// Each is measured as one call over the whole text and as 4 KB "pages" (the
// size of a typical PDF page text), which is how the index calls process().
// A naive version of the normaliser (std::string per character, a token list,
// then an unordered_set lookup and a stem copy per token) is measured as a
// baseline.  Throughput is reported as bytes_per_second (MB/s of input).

#include "textindex/text_processor.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Each generated corpus stops growing once it passes this size, and the /usr/share/doc corpus is
// truncated to it.
constexpr std::size_t kCorpusBytes = 512 * 1024;
// Target size for pagesOf; each page runs past it to the next space or line feed.
constexpr std::size_t kPageBytes = 4096;

// Every sentence ends in a full stop, which buildEnglish relies on when it inserts a fragment
// before the last character.
const char* const kEnglishSentences[] = {
    "Transformer-based language models have become the dominant approach to natural language processing tasks.",
    "We propose a retrieval-augmented architecture that conditions generation on passages retrieved from a large document collection.",
    "The experiments were conducted on three benchmark datasets, and the results show consistent improvements over strong baselines.",
    "Previous studies have shown that the effectiveness of sparse retrieval depends heavily on the quality of term weighting.",
    "In this paper, we investigate whether dense representations can replace inverted indexes for first-stage ranking.",
    "Our analysis reveals that most errors arise from queries whose relevant documents use different vocabulary.",
    "Table 3 summarises the mean reciprocal rank and recall at 100 for each configuration of the system.",
    "The annotators were asked to judge the relevance of each passage on a four-point graded scale.",
    "Inter-annotator agreement, measured by Cohen's kappa, was 0.71, which indicates substantial agreement.",
    "These findings suggest that hybrid approaches combining lexical and semantic signals are more robust.",
    "We further observe that the gains are largest for long, ambiguous queries with several possible interpretations.",
    "Figure 2 illustrates the distribution of document lengths across the collections used in our evaluation.",
    "All models were trained for 10 epochs with a learning rate of 3e-5 and a batch size of 32 on four GPUs.",
    "The proximity of query terms within a document is a well-known indicator of relevance in ad hoc retrieval.",
    "Stemming and stop-word removal reduce the size of the vocabulary but can hurt precision for some queries.",
    "The corpus consists of 8.8 million passages extracted from web documents, together with anonymised user queries.",
    "To assess statistical significance, we applied a paired t-test with Bonferroni correction (p < 0.05).",
    "Interestingly, the smaller model outperforms the larger one on the out-of-domain test collections.",
    "Several limitations remain: the evaluation covers English only, and the relevance judgements are incomplete.",
    "Future work will extend the method to multilingual collections and study its behaviour under query drift.",
    "The historical archives include letters, diaries and parish registers digitised by the regional library.",
    "Researchers in the humanities increasingly rely on full-text search to explore large digitised collections.",
    "Optical character recognition errors introduce noise that affects both indexing and downstream analyses.",
    "The climate simulations were run at a horizontal resolution of 25 km for the period 1980 to 2020.",
    "Precipitation extremes increased in most regions, although the magnitude of the change varies considerably.",
    "Patients enrolled in the trial were randomly assigned to the treatment or the placebo group.",
    "The primary outcome was the change in systolic blood pressure after twelve weeks of treatment.",
    "Adverse events were rare and did not differ significantly between the two groups of participants.",
    "Proteins fold into three-dimensional structures that determine their biological functions in the cell.",
    "The crystal structures reveal a conserved binding pocket that accommodates a range of small molecules.",
    "Our theoretical framework builds on earlier work on bounded rationality and decision making under uncertainty.",
    "The survey responses were coded independently by two researchers, and disagreements were resolved by discussion.",
};

// Fragments inserted before a sentence's full stop in about one sentence in four; several contain
// non-ASCII UTF-8 bytes.
const char* const kEnglishFlavour[] = {
    " (Smith et al., 2019)", " [12]", " [3, 7]", " \xE2\x80\x94 see Section 4 \xE2\x80\x94", " (cf. Table 2)",
    (" \xE2\x80\x9C" "state of the art\xE2\x80\x9D"), " na\xC3\xAFve", " caf\xC3\xA9", " r\xC3\xA9sum\xC3\xA9",
    " (Fig. 5a)", " i.e.", " e.g.", " \xE2\x80\x93 2021", " doi:10.1145/3397271.3401075",
};

// Sentences written as UTF-8 byte escapes; where an escape is followed by a digit, the literal is
// split in two, as in the parenthesised entry, so the hex escape does not take in the digit.
const char* const kCjkSentences[] = {
    "\xE6\xB7\xB1\xE5\xBA\xA6\xE5\xAD\xA6\xE4\xB9\xA0\xE6\xA8\xA1\xE5\x9E\x8B\xE5\x9C\xA8\xE8\x87\xAA\xE7\x84\xB6\xE8\xAF\xAD\xE8\xA8\x80\xE5\xA4\x84\xE7\x90\x86\xEF\xBC\x88NLP\xEF\xBC\x89\xE4\xBB\xBB\xE5\x8A\xA1\xE4\xB8\xAD\xE8\xA1\xA8\xE7\x8E\xB0\xE5\x87\xBA\xE8\x89\xB2\xE3\x80\x82",
    "\xE6\x9C\xAC\xE6\x96\x87\xE6\x8F\x90\xE5\x87\xBA\xE4\xBA\x86\xE4\xB8\x80\xE7\xA7\x8D\xE5\x9F\xBA\xE4\xBA\x8E BERT \xE7\x9A\x84\xE6\xA3\x80\xE7\xB4\xA2\xE5\xA2\x9E\xE5\xBC\xBA\xE6\x96\xB9\xE6\xB3\x95\xEF\xBC\x8C\xE5\x9C\xA8\xE4\xB8\x89\xE4\xB8\xAA\xE5\x9F\xBA\xE5\x87\x86\xE6\x95\xB0\xE6\x8D\xAE\xE9\x9B\x86\xE4\xB8\x8A\xE5\x8F\x96\xE5\xBE\x97\xE4\xBA\x86\xE6\x98\xBE\xE8\x91\x97\xE6\x8F\x90\xE5\x8D\x87\xE3\x80\x82",
    "\xE5\xAE\x9E\xE9\xAA\x8C\xE7\xBB\x93\xE6\x9E\x9C\xE8\xA1\xA8\xE6\x98\x8E\xEF\xBC\x8C\xE6\xB7\xB7\xE5\x90\x88\xE6\xA3\x80\xE7\xB4\xA2\xE7\x9A\x84 MRR@10 \xE8\xBE\xBE\xE5\x88\xB0 0.391\xEF\xBC\x8C\xE4\xBC\x98\xE4\xBA\x8E BM25 \xE5\x9F\xBA\xE7\xBA\xBF\xE3\x80\x82",
    "\xE8\xAF\xA5\xE8\xAF\xAD\xE6\x96\x99\xE5\xBA\x93\xE5\x8C\x85\xE5\x90\xAB 880 \xE4\xB8\x87\xE4\xB8\xAA\xE6\xAE\xB5\xE8\x90\xBD\xEF\xBC\x8C\xE6\x9D\xA5\xE6\xBA\x90\xE4\xBA\x8E\xE4\xBA\x92\xE8\x81\x94\xE7\xBD\x91\xE6\x96\x87\xE6\xA1\xA3\xE5\x92\x8C\xE5\x8C\xBF\xE5\x90\x8D\xE7\x94\xA8\xE6\x88\xB7\xE6\x9F\xA5\xE8\xAF\xA2\xE3\x80\x82",
    ("\xE6\xB0\x94\xE5\x80\x99\xE6\xA8\xA1\xE6\x8B\x9F\xE7\x9A\x84\xE6\xB0\xB4\xE5\xB9\xB3\xE5\x88\x86\xE8\xBE\xA8\xE7\x8E\x87\xE4\xB8\xBA 25 km\xEF\xBC\x8C\xE6\x97\xB6\xE9\x97\xB4\xE8\x8C\x83\xE5\x9B\xB4\xE4\xB8\xBA 1980\xE2\x80\x93" "2020 \xE5\xB9\xB4\xE3\x80\x82"),
    "\xE6\x82\xA3\xE8\x80\x85\xE8\xA2\xAB\xE9\x9A\x8F\xE6\x9C\xBA\xE5\x88\x86\xE9\x85\x8D\xE5\x88\xB0\xE6\xB2\xBB\xE7\x96\x97\xE7\xBB\x84\xE6\x88\x96\xE5\xAE\x89\xE6\x85\xB0\xE5\x89\x82\xE7\xBB\x84\xEF\xBC\x9B\xE4\xB8\xBB\xE8\xA6\x81\xE7\xBB\x93\xE5\xB1\x80\xE6\x98\xAF\xE6\x94\xB6\xE7\xBC\xA9\xE5\x8E\x8B\xE7\x9A\x84\xE5\x8F\x98\xE5\x8C\x96\xE3\x80\x82",
    "\xE3\x80\x8C\xE5\x85\xA8\xE6\x96\x87\xE6\xA4\x9C\xE7\xB4\xA2\xE3\x80\x8D\xE3\x81\xAF\xE3\x80\x81\xE5\x9B\xB3\xE6\x9B\xB8\xE9\xA4\xA8\xE3\x81\xAE\xE3\x83\x87\xE3\x82\xB8\xE3\x82\xBF\xE3\x83\xAB\xE3\x82\xA2\xE3\x83\xBC\xE3\x82\xAB\xE3\x82\xA4\xE3\x83\x96\xE3\x82\x92\xE8\xAA\xBF\xE3\x81\xB9\xE3\x82\x8B\xE3\x81\x9F\xE3\x82\x81\xE3\x81\xAB\xE4\xBD\xBF\xE3\x82\x8F\xE3\x82\x8C\xE3\x81\xBE\xE3\x81\x99\xE3\x80\x82",
    "\xEC\x9E\x90\xEC\x97\xB0\xEC\x96\xB4 \xEC\xB2\x98\xEB\xA6\xAC \xEB\xAA\xA8\xEB\x8D\xB8\xEC\x9D\x80 \xEB\x8C\x80\xEA\xB7\x9C\xEB\xAA\xA8 \xEB\xAC\xB8\xEC\x84\x9C \xEC\xBB\xAC\xEB\xA0\x89\xEC\x85\x98\xEC\x97\x90\xEC\x84\x9C \xED\x95\x99\xEC\x8A\xB5\xEB\x90\x98\xEC\x97\x88\xEB\x8B\xA4.",
    "\xE5\x9C\xA8 Transformer \xE6\x9E\xB6\xE6\x9E\x84\xE4\xB8\xAD\xEF\xBC\x8C\xE8\x87\xAA\xE6\xB3\xA8\xE6\x84\x8F\xE5\x8A\x9B\xE6\x9C\xBA\xE5\x88\xB6\xEF\xBC\x88self-attention\xEF\xBC\x89\xE8\xB4\x9F\xE8\xB4\xA3\xE5\xBB\xBA\xE6\xA8\xA1\xE8\xAF\x8D\xE4\xB8\x8E\xE8\xAF\x8D\xE4\xB9\x8B\xE9\x97\xB4\xE7\x9A\x84\xE4\xBE\x9D\xE8\xB5\x96\xE5\x85\xB3\xE7\xB3\xBB\xE3\x80\x82",
};

std::string buildEnglish() {
    // A fixed seed keeps the corpus byte-identical across runs.
    std::mt19937 rng(20240611);
    const std::size_t nSent = std::size(kEnglishSentences);
    const std::size_t nFlav = std::size(kEnglishFlavour);
    std::string out;
    // The loop stops only after passing kCorpusBytes, overshooting by at most one sentence and
    // separator, hence the slack in the reservation.
    out.reserve(kCorpusBytes + 1024);
    std::size_t inParagraph = 0;
    while (out.size() < kCorpusBytes) {
        std::string s = kEnglishSentences[rng() % nSent];
        if (rng() % 4 == 0) {
            // Insert a citation-like fragment before the final full stop.
            s.insert(s.size() - 1, kEnglishFlavour[rng() % nFlav]);
        }
        if (rng() % 8 == 0) {
            // Occasionally a heading-like upper-case sentence start.
            for (std::size_t i = 0; i < s.size() && s[i] != ' '; ++i)
                if (s[i] >= 'a' && s[i] <= 'z') s[i] = static_cast<char>(s[i] - 32);
        }
        out += s;
        // The bound 4 + rng() % 5 is drawn again on every check, so a paragraph ends after four to
        // eight sentences; paragraphs are separated by a blank line, sentences by one space.
        if (++inParagraph >= 4 + rng() % 5) {
            out += "\n\n";
            inParagraph = 0;
        } else {
            out += ' ';
        }
    }
    return out;
}

std::string buildMixedCjk() {
    std::mt19937 rng(8675309);
    const std::size_t n = std::size(kCjkSentences);
    std::string out;
    out.reserve(kCorpusBytes + 1024);
    while (out.size() < kCorpusBytes) {
        // Sentences are joined without spaces, and about one in five is followed by a line feed.
        out += kCjkSentences[rng() % n];
        out += (rng() % 5 == 0) ? "\n" : "";
    }
    return out;
}

bool looksLikePlainText(const std::string& s) {
    // An empty file never counts as plain text.
    if (s.empty()) return false;
    std::size_t printable = 0;
    for (unsigned char c : s)
        if (c == '\n' || c == '\t' || c == '\r' || (c >= 0x20 && c < 0x7F) || c >= 0x80) ++printable;
    // Requires no NUL byte and at least 99% printable bytes: a 1000-byte file with 11 control
    // bytes gives 98900 < 99000 and is rejected.
    return s.find('\0') == std::string::npos && printable * 100 >= s.size() * 99;
}

// Plain-text documentation under /usr/share/doc, or "" when too little.
std::string buildDebianDocs() {
    namespace fs = std::filesystem;
    std::vector<fs::path> files;
    // The error_code overloads keep filesystem errors from throwing; any error ends the walk and
    // keeps what was gathered so far.
    std::error_code ec;
    const fs::path root = "/usr/share/doc";
    if (!fs::is_directory(root, ec)) return {};
    // skip_permission_denied lets the walk pass over directories it cannot open.
    for (auto it = fs::recursive_directory_iterator(
             root, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        const std::string name = it->path().filename().string();
        const bool wanted = name.rfind("README", 0) == 0 || name == "NEWS" || name == "FAQ" ||
                            name == "copyright" ||
                            (name.size() > 4 && name.compare(name.size() - 4, 4, ".txt") == 0);
        if (wanted) files.push_back(it->path());
    }
    // Sorted by path so the same installation always yields the same corpus, whatever order the
    // directory walk returned.
    std::sort(files.begin(), files.end());
    std::string out;
    for (const fs::path& p : files) {
        // Stops once the corpus is full; the last file may push it past kCorpusBytes, and the
        // resize below trims that.
        if (out.size() >= kCorpusBytes) break;
        std::ifstream in(p, std::ios::binary);
        std::ostringstream ss;
        ss << in.rdbuf();
        std::string text = ss.str();
        // Files above 64 KB are skipped, as are files that fail the plain-text test; a file that
        // cannot be opened reads as empty and so fails that test.
        if (text.size() > 64 * 1024 || !looksLikePlainText(text)) continue;
        out += text;
        out += '\n';
    }
    // Under 64 KB in total yields an empty string, which debianOrEnglishCorpus takes as the signal
    // to fall back.
    if (out.size() < 64 * 1024) return {};
    if (out.size() > kCorpusBytes) out.resize(kCorpusBytes);
    return out;
}

const std::string& englishCorpus() {
    // Function-local statics build each corpus once, on first use, and keep it for the life of the
    // program, so string_views into it stay valid.
    static const std::string s = buildEnglish();
    return s;
}
const std::string& cjkCorpus() {
    static const std::string s = buildMixedCjk();
    return s;
}
const std::string& debianCorpus() {
    static const std::string s = buildDebianDocs();
    return s;
}

// Pages of about kPageBytes, cut at an ASCII space or line feed so that no
// UTF-8 sequence is split.
std::vector<std::string_view> pagesOf(const std::string& text) {
    std::vector<std::string_view> pages;
    std::size_t start = 0;
    while (start < text.size()) {
        // Starts kPageBytes ahead and walks forward to the next space or line feed, which becomes
        // the first byte of the next page; if none follows, the page runs to the end of the text.
        std::size_t end = std::min(text.size(), start + kPageBytes);
        while (end < text.size() && text[end] != ' ' && text[end] != '\n') ++end;
        // The views point into text, so the caller must keep it alive. The pages tile the text
        // with no gap or overlap, so their lengths add up to text.size().
        pages.emplace_back(text.data() + start, end - start);
        start = end;
    }
    return pages;
}

// ---------------------------------------------------------------------------
// Baseline: a naive version of the same rules (for comparison only).
// ---------------------------------------------------------------------------
namespace naive {

// Code point ranges that the baseline treats as CJK, including one range above 0xFFFF.
bool isCjk(std::uint32_t c) {
    return (c >= 0x1100 && c <= 0x11FF) || (c >= 0x2E80 && c <= 0x9FFF) ||
           (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0x20000 && c <= 0x2FA1F);
}

std::vector<std::string> tokenize(const std::string& text) {
    std::vector<std::string> out;
    out.reserve(text.size() / 4 + 1);
    std::string word, prev;
    // prev holds the last CJK character and flag says the character before was CJK; together they
    // produce overlapping bigrams.
    bool flag = false;
    // Emits the pending Latin word, lower-cased.
    auto flush = [&] {
        if (!word.empty()) out.push_back(TextProcessor::toLower(word));
        word.clear();
    };
    // Ends both a word and a CJK run; the run's last character is emitted once more on its own.
    auto sep = [&] {
        flush();
        if (flag) out.push_back(prev);
        flag = false;
    };
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char b = static_cast<unsigned char>(text[i]);
        std::uint32_t cp = b;
        std::size_t len = 1;
        bool ok = true;
        if (b >= 0x80) {
            // The lead byte sets the sequence length and gives its payload bits; each continuation
            // byte then adds six bits.
            if ((b & 0xE0) == 0xC0) len = 2, cp = b & 0x1F;
            else if ((b & 0xF0) == 0xE0) len = 3, cp = b & 0x0F;
            else if ((b & 0xF8) == 0xF0) len = 4, cp = b & 0x07;
            else ok = false;
            // A sequence cut off by the end of the text, or broken by a bad continuation byte,
            // makes the lead byte invalid.
            if (ok && i + len > text.size()) ok = false;
            for (std::size_t k = 1; ok && k < len; ++k) {
                const unsigned char c = static_cast<unsigned char>(text[i + k]);
                if ((c & 0xC0) != 0x80) ok = false;
                else cp = (cp << 6) | (c & 0x3F);
            }
        }
        // An invalid byte acts as a separator and is skipped by itself, so the bytes after it are
        // decoded afresh.
        if (!ok) {
            sep();
            ++i;
            continue;
        }
        // Full-width ASCII forms map onto ASCII: U+FF21 minus 0xFEE0 is 0x41, 'A'.
        if (cp >= 0xFF01 && cp <= 0xFF5E) cp -= 0xFEE0;
        if (cp < 0x80) {
            const char c = static_cast<char>(cp);
            // ASCII letters and digits extend the word; a CJK run that ends here first emits its
            // last character.
            if (std::isalnum(static_cast<unsigned char>(c))) {
                if (flag) out.push_back(prev);
                flag = false;
                word += c;
            } else {
                sep();
            }
        } else if (isCjk(cp)) {
            // Each CJK character ends any Latin word. It is emitted alone when it starts a run and
            // otherwise as a bigram with the character before it, so a run ABC gives A, AB, BC,
            // then C when the run ends.
            flush();
            std::string cur;
            TextProcessor::utf8Append(cp, cur);
            out.push_back(flag ? prev + cur : cur);
            prev = cur;
            flag = true;
        } else if ((cp >= 0x2000 && cp <= 0x206F) ||
                   (cp >= 0xA1 && cp <= 0xBF && cp != 0xAA && cp != 0xB5 && cp != 0xBA)) {
            sep();
        } else {
            if (flag) out.push_back(prev);
            flag = false;
            // foldLatin gives a replacement for the code point, or an empty string, in which case
            // the original UTF-8 bytes are kept.
            const std::string f = TextProcessor::foldLatin(cp);
            word += f.empty() ? text.substr(i, len) : f;
        }
        i += len;
    }
    // The final separator emits any word or CJK character still pending at the end of the text.
    sep();
    return out;
}

std::vector<std::string> process(const std::string& text) {
    const std::vector<std::string> tokens = tokenize(text);
    std::vector<std::string> out;
    out.reserve(tokens.size());
    for (const std::string& t : tokens)
        if (!TextProcessor::STOP_WORDS.count(t)) out.push_back(TextProcessor::lemmatize(t));
    return out;
}

}  // namespace naive

using Corpus = const std::string& (*)();

// /usr/share/doc text, or the generated English when too little was found.
const std::string& debianOrEnglishCorpus() {
    // debianCorpus returns a static, so calling it twice still builds it only once.
    return debianCorpus().empty() ? englishCorpus() : debianCorpus();
}

void label(benchmark::State& state, Corpus corpus) {
    // Only the combined corpus gets a label, found by comparing function pointers.
    if (corpus == &debianOrEnglishCorpus)
        state.SetLabel(debianCorpus().empty() ? "fallback: generated English"
                                              : "/usr/share/doc plain text");
}

// The number of terms, after making sure the result is not optimised away.
std::size_t consume(const std::vector<std::string>& terms) {
    benchmark::DoNotOptimize(terms.data());
    return terms.size();
}

// Runs fn(text), which returns a term count, per iteration; reports input
// MB/s and the terms per pass over the corpus.
template <class Fn>
void runWhole(benchmark::State& state, Corpus corpus, Fn fn) {
    const std::string& text = corpus();
    label(state, corpus);
    std::size_t terms = 0;
    // terms keeps the count from the last iteration only, while the bytes figure multiplies the
    // corpus size by the iteration count.
    for (auto _ : state) terms = fn(text);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(text.size()));
    state.counters["terms"] = static_cast<double>(terms);
}

void BM_TextProcessor_Process(benchmark::State& state, Corpus corpus) {
    runWhole(state, corpus,
             [](const std::string& t) { return consume(TextProcessor::process(t)); });
}

// The legacy tokenizer is measured on the English corpus only.
void BM_TextProcessor_TokenizeLegacy(benchmark::State& state, Corpus corpus) {
    runWhole(state, corpus,
             [](const std::string& t) { return consume(TextProcessor::tokenize_legacy(t)); });
}

// The corpus cut into pages, each page one call, as the index calls process().
void BM_TextProcessor_ProcessPages4K(benchmark::State& state, Corpus corpus) {
    const std::vector<std::string_view> pages = pagesOf(corpus());
    // The lambda ignores the whole text and processes the views instead; because the pages tile
    // the text exactly, runWhole's bytes figure still holds, and terms is the sum over all pages.
    runWhole(state, corpus, [&pages](const std::string&) {
        std::size_t terms = 0;
        for (std::string_view page : pages) terms += consume(TextProcessor::process(page));
        return terms;
    });
}

// Baseline; skipped with an error unless the optimised process() gives
// exactly the naive result on the corpus.
void BM_TextProcessor_NaiveBaseline(benchmark::State& state, Corpus corpus) {
    // Checked once on the full corpus before timing; the two term vectors must match element by
    // element, including their order.
    if (TextProcessor::process(corpus()) != naive::process(corpus())) {
        state.SkipWithError("TextProcessor::process differs from the naive version");
        return;
    }
    runWhole(state, corpus, [](const std::string& t) { return consume(naive::process(t)); });
}

const std::string& shortQuery() {
    // A single short string, so this benchmark measures the cost of one small call rather than
    // bulk throughput.
    static const std::string q = "retrieval-augmented Transformers for na\xC3\xAFve queries";
    return q;
}

// Whole-corpus runs report in milliseconds; ShortQuery, registered last, keeps the default unit.
BENCHMARK_CAPTURE(BM_TextProcessor_Process, English, &englishCorpus)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TextProcessor_ProcessPages4K, English, &englishCorpus)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TextProcessor_Process, DebianDocs, &debianOrEnglishCorpus)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TextProcessor_TokenizeLegacy, English, &englishCorpus)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TextProcessor_NaiveBaseline, English, &englishCorpus)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TextProcessor_Process, MixedCjk, &cjkCorpus)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TextProcessor_ProcessPages4K, MixedCjk, &cjkCorpus)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TextProcessor_NaiveBaseline, MixedCjk, &cjkCorpus)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TextProcessor_Process, ShortQuery, &shortQuery);

}  // namespace
