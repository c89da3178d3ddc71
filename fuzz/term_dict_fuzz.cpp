// libFuzzer target: the term dictionary reader on arbitrary bytes. Besides
// memory errors, it traps when the result breaks the reader's promises: ids
// name the first position of their term, and the readable prefix and torn
// tail account for the whole input.

#include <cstdint>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "textindex/term_dictionary.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size), std::ios::binary);
  std::vector<std::string> terms;
  velq::TermIdMap ids;
  const velq::TermDictionaryReadResult result = velq::readTermDictionary(in, terms, ids);

  if (result.validBytes > size || result.tornTail != (result.validBytes != size)) __builtin_trap();
  if (ids.size() > terms.size()) __builtin_trap();
  for (const auto& [term, id] : ids) {
    if (id >= terms.size() || terms[id] != term) __builtin_trap();
    for (uint32_t earlier = 0; earlier < id && terms.size() < 64; ++earlier)
      if (terms[earlier] == term) __builtin_trap();
  }
  return 0;
}
