/*
 * Parses "--name value" pairs into a map and reads them back as text, whole numbers or
 * comma-separated lists.
 */
#include "bench/compare/cli_args.h"

#include <stdexcept>

namespace velq::bench {

CliArgs::CliArgs(int argc, char** argv, int first) {
  for (int i = first; i < argc; ++i) {
    std::string word = argv[i];
    // Each option takes the next word as its value, even if that word starts with "--", and a
    // repeated option keeps its last value.
    if (word.rfind("--", 0) != 0) throw std::invalid_argument("unexpected argument: " + word);
    if (i + 1 >= argc) throw std::invalid_argument("option " + word + " needs a value");
    values_[word.substr(2)] = argv[++i];
  }
}

std::string CliArgs::text(const std::string& name, const std::string& fallback) const {
  auto it = values_.find(name);
  return it == values_.end() ? fallback : it->second;
}

std::uint64_t CliArgs::number(const std::string& name) const {
  auto it = values_.find(name);
  if (it == values_.end()) throw std::invalid_argument("missing option --" + name);
  std::size_t used = 0;
  std::uint64_t value = 0;
  try {
    value = std::stoull(it->second, &used);
  } catch (const std::exception&) {
    // stoull throws when there are no digits or the value overflows; both cases fall through to
    // the same "needs a number" error.
    used = 0;
  }
  // The parse must cover the whole text: "12x" uses 2 of its 3 characters and is rejected.
  if (used == 0 || used != it->second.size()) throw std::invalid_argument("--" + name + " needs a number");
  return value;
}

std::uint64_t CliArgs::number(const std::string& name, std::uint64_t fallback) const {
  return has(name) ? number(name) : fallback;
}

std::vector<std::string> CliArgs::list(const std::string& name, const std::string& fallback) const {
  std::string joined = text(name, fallback);
  std::vector<std::string> items;
  std::size_t start = 0;
  // The <= lets the segment after the last comma be taken, and empty segments are dropped: "a,,b,"
  // yields {"a","b"}, and "" yields nothing.
  while (start <= joined.size()) {
    std::size_t comma = joined.find(',', start);
    if (comma == std::string::npos) comma = joined.size();
    if (comma > start) items.push_back(joined.substr(start, comma - start));
    start = comma + 1;
  }
  return items;
}

}  // namespace velq::bench
