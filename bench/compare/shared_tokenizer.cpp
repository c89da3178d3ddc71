#include "bench/compare/shared_tokenizer.h"

namespace velq::bench {

// TEMPORARY STAND-IN. The shared tokeniser is our engine's TextProcessor, which
// is not on this branch yet. When it lands, replace the body of this function
// with
//     return TextProcessor::process(std::string(text));
// (header "textindex/text_processor.h") and update the description below;
// nothing else in the benchmark needs to change.
//
// Until then: lower-cased runs of ASCII letters and digits; every other byte
// separates words, so CJK text yields no term in this mode.
std::vector<std::string> sharedTokenize(std::string_view text) {
  std::vector<std::string> terms;
  std::string word;
  auto flush = [&] {
    if (!word.empty()) terms.push_back(std::move(word));
    word.clear();
  };
  for (char c : text) {
    if (c >= 'A' && c <= 'Z') word += static_cast<char>(c - 'A' + 'a');
    else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) word += c;
    else flush();
  }
  flush();
  return terms;
}

std::string_view sharedTokenizerDescription() {
  return "temporary stand-in (lower-cased ASCII letter and digit runs; CJK text yields no term) "
         "until our TextProcessor is merged";
}

}  // namespace velq::bench
