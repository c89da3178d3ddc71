#include "bench/compare/shared_tokenizer.h"

#include "textindex/text_processor.h"

namespace velq::bench {

// Our engine's own normaliser: the other engines are fed exactly the terms
// our index stores, so the comparison is of the engines alone.
std::vector<std::string> sharedTokenize(std::string_view text) { return TextProcessor::process(text); }

std::string_view sharedTokenizerDescription() {
  return "TextProcessor::process (tokenise, drop stop words, stem), our index's own normaliser";
}

}  // namespace velq::bench
