/*
 * Serialises JSON through nlohmann's serializer with one fixed set of settings. The output goes
 * either into a string or into a counting sink that only adds up lengths, so dumped_json_bytes
 * equals what append_json would append. json_text_shape scans raw body text before parsing,
 * tracking whether it is inside a string or inside a run of scalar bytes. json_body_refusal turns
 * those counts into a refusal message. without_last_read strips quoted input from parser error
 * messages.
 */
#include "common/json_util.h"

#include <algorithm>
#include <array>
#include <memory>
#include <utility>

namespace velq {

namespace {

using Serializer = nlohmann::detail::serializer<nlohmann::json>;

// The settings of dump_json: compact, UTF-8 as it is, broken bytes replaced.
void serialize(nlohmann::detail::output_adapter_t<char> out, const nlohmann::json& value) {
  // The arguments are: no pretty printing, no ASCII escaping and indent 0.
  // error_handler_t::replace turns invalid UTF-8 into U+FFFD instead of throwing.
  Serializer(std::move(out), ' ', nlohmann::json::error_handler_t::replace).dump(value, false, false, 0);
}

// A sink that adds up the lengths written and stores nothing. It is handed to the serializer as a
// shared pointer, the form output_adapter_t takes.
class CountingOutput : public nlohmann::detail::output_adapter_protocol<char> {
 public:
  void write_character(char) override { ++count; }
  void write_characters(const char*, std::size_t length) override { count += length; }
  uint64_t count = 0;
};

}  // namespace

std::string dump_json(const nlohmann::json& value) {
  std::string text;
  append_json(text, value);
  return text;
}

void append_json(std::string& out, const nlohmann::json& value) {
  serialize(nlohmann::detail::output_adapter<char>(out), value);
}

uint64_t dumped_json_bytes(const nlohmann::json& value) {
  auto counter = std::make_shared<CountingOutput>();
  serialize(counter, value);
  return counter->count;
}

JsonTextShape json_text_shape(std::string_view text) {
  JsonTextShape shape;
  size_t depth = 0;
  bool inString = false;
  bool inScalar = false;  // inside a number or literal
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      // Skipping the byte after a backslash keeps \" from closing the string. A backslash that is
      // the text's last byte just ends the loop.
      if (c == '\\')
        ++i;  // the escaped byte cannot end the string
      else if (c == '"')
        inString = false;
      continue;
    }
    const bool scalarByte = c != '"' && c != '[' && c != ']' && c != '{' && c != '}' && c != ':' && c != ',' &&
                            c != ' ' && c != '\t' && c != '\n' && c != '\r';
    // A run of scalar bytes counts once. In [12,true], 12 and true give two values and the array
    // gives a third.
    if (scalarByte && !inScalar) ++shape.values;
    inScalar = scalarByte;
    if (c == '"') {
      inString = true;
      ++shape.values;
    } else if (c == '[' || c == '{') {
      ++shape.values;
      shape.depth = std::max(shape.depth, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return shape;
}

std::string json_body_refusal(std::string_view text, size_t maxDepth, size_t maxValues) {
  const JsonTextShape shape = json_text_shape(text);
  if (shape.depth > maxDepth) return "nested deeper than " + std::to_string(maxDepth) + " levels";
  if (shape.values > maxValues) return "more than " + std::to_string(maxValues) + " values";
  return {};
}

std::string without_last_read(std::string_view message) {
  // "number overflow parsing '1e400'": the number is the body's own text.
  constexpr std::string_view kOverflow = "number overflow parsing '";
  // The message keeps "number overflow" and drops " parsing '" together with the quoted number, so
  // "number overflow parsing '1e400'" becomes "number overflow".
  if (const size_t at = message.find(kOverflow); at != std::string_view::npos)
    return std::string(message.substr(0, at + kOverflow.size() - std::string_view(" parsing '").size()));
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
  // The clause must come after the excerpt. For example, "...; last read: 'x'; expected end of
  // input" keeps "; expected end of input".
  if (expected != std::string_view::npos && expected > start) {
    const std::string_view name = message.substr(expected + kExpected.size());
    // rfind takes the last "; expected ". The clause is kept only when the rest of the message
    // equals a table name exactly, so an excerpt that merely contains "; expected " is dropped
    // with the excerpt.
    for (std::string_view known : kTokenNames)
      if (name == known) {
        text += message.substr(expected);
        break;
      }
  }
  return text;
}

}  // namespace velq
