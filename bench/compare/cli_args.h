#pragma once
// "--name value" command-line options of the benchmark program.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace velq::bench {

class CliArgs {
 public:
  // Throws std::invalid_argument on an option without a value or a word
  // that is not an option.
  CliArgs(int argc, char** argv, int first);

  bool has(const std::string& name) const { return values_.count(name) != 0; }
  std::string text(const std::string& name, const std::string& fallback = {}) const;
  // Throws std::invalid_argument when the option is absent without a
  // fallback, or not a number.
  std::uint64_t number(const std::string& name) const;
  std::uint64_t number(const std::string& name, std::uint64_t fallback) const;
  std::vector<std::string> list(const std::string& name, const std::string& fallback) const;

 private:
  std::map<std::string, std::string> values_;
};

}  // namespace velq::bench
