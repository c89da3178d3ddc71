#pragma once
// The model prompt of an agent task: a context text followed by the user's
// question and the answer language:
//   <context> "\n" "Based on the above context information, answer the
//   question: " <prompt> "\n" "Reply in " <locale>
// (no final line feed). In per-file mode the context is the paper's PDF
// text; in collection mode it is the library search result as JSON text.

#include <cstddef>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace velq::ai {

// Bytes of paper text one prompt carries at most.
inline constexpr size_t kPaperTextLimit = 100000;

std::string compose_agent_prompt(std::string_view context, std::string_view prompt, std::string_view locale);

// What follows the context: the question and the answer language. Every
// prompt of a per-file task shares one, so that a long question is held
// once, not once per paper.
std::shared_ptr<const std::string> agent_question(std::string_view prompt, std::string_view locale);

// One model prompt: its own context and the task's shared question; the
// text is put together only for the call that sends it.
class AgentPrompt {
 public:
  AgentPrompt() = default;
  // A prompt that is all context (tests and callers with a ready text).
  AgentPrompt(std::string text) : context_(std::move(text)) {}
  AgentPrompt(const char* text) : context_(text) {}
  AgentPrompt(std::string context, std::shared_ptr<const std::string> question)
      : context_(std::move(context)), question_(std::move(question)) {}

  std::string text() const;
  // The bytes this prompt holds on its own (the shared question not counted).
  size_t own_bytes() const { return context_.size(); }
  const std::shared_ptr<const std::string>& question() const { return question_; }

  friend bool operator==(const AgentPrompt& prompt, const std::string& text) { return prompt.text() == text; }
  friend std::ostream& operator<<(std::ostream& out, const AgentPrompt& prompt) { return out << prompt.text(); }

 private:
  std::string context_;
  std::shared_ptr<const std::string> question_;
};

// The pages joined with one line feed between neighbours, each without the
// line ends the PDF reader writes after a page's last line, cut to at most
// kPaperTextLimit bytes. The cut moves back to the start of a character it
// would split: a broken character at the end would make the provider's
// request body invalid UTF-8.
std::string paper_context(const std::vector<std::string>& pages);

}  // namespace velq::ai
