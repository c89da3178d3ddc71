#pragma once
// The tokeniser whose output every engine indexes in the shared-tokenisation
// mode, so that the comparison measures the engines and not their text
// analysis. Queries in that mode go through it too.

#include <string>
#include <string_view>
#include <vector>

namespace velq::bench {

// The terms of a text, in text order, duplicates kept. Pure; any thread.
std::vector<std::string> sharedTokenize(std::string_view text);

// One line for the report: which tokeniser sharedTokenize is.
std::string_view sharedTokenizerDescription();

}  // namespace velq::bench
