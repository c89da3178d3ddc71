#pragma once
// When the installed documentation holds fewer pages than a corpus size
// asks for, the corpus cycles over its text again. Each cycle alters the text
// deterministically so that the copies are not identical pages: some words
// get an English suffix and a few get two letters swapped, which also lets
// the vocabulary keep growing as a larger real corpus would.

#include <cstdint>
#include <string>
#include <string_view>

#include "bench/compare/corpus.h"
#include "bench/compare/rng.h"

namespace velq::bench {

// The text of cycle `cycle` (1, 2, ...); only ASCII words of four letters or
// more change, so UTF-8 stays valid and CJK text stays as it is.
std::string varyText(std::string_view text, std::uint32_t cycle);

// A copy of a file for cycle `cycle`: varied title, abstract and pages, a new
// key and a fresh set of creators.
CorpusFile varyFile(const CorpusFile& file, std::uint32_t cycle, Rng& rng);

}  // namespace velq::bench
