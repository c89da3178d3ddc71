#include "common/json_util.h"

#include <algorithm>
#include <array>

namespace velq {

std::string dump_json(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

size_t json_nesting_depth(std::string_view text) {
  size_t depth = 0;
  size_t deepest = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\')
        ++i;  // the escaped byte cannot end the string
      else if (c == '"')
        inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

std::string without_last_read(std::string_view message) {
  constexpr std::string_view kLastRead = "; last read: '";
  const size_t start = message.find(kLastRead);
  if (start == std::string_view::npos) return std::string(message);
  std::string text(message.substr(0, start));
  // The excerpt may hold anything, "; expected " included: only a known
  // token name at the very end counts as the parser's own clause.
  static constexpr std::array<std::string_view, 16> kTokenNames{
      "<uninitialized>", "true literal", "false literal", "null literal", "string literal", "number literal",
      "'['", "'{'", "']'", "'}'", "':'", "','", "<parse error>", "end of input", "'[', '{', or a literal",
      "unknown token"};
  constexpr std::string_view kExpected = "; expected ";
  const size_t expected = message.rfind(kExpected);
  if (expected != std::string_view::npos && expected > start) {
    const std::string_view name = message.substr(expected + kExpected.size());
    for (std::string_view known : kTokenNames)
      if (name == known) {
        text += message.substr(expected);
        break;
      }
  }
  return text;
}

}  // namespace velq
