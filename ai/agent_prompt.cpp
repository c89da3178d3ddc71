/*
 * Builds model prompt texts from a context, a fixed question line and the answer language.
 * Per-file prompts share one question string, and paper text is joined from pages and cut to a
 * byte limit.
 */
#include "ai/agent_prompt.h"

#include "common/text_util.h"

namespace velq::ai {

namespace {

constexpr std::string_view kAsk = "\nBased on the above context information, answer the question: ";
constexpr std::string_view kReplyIn = "\nReply in ";

}  // namespace

std::string compose_agent_prompt(std::string_view context, std::string_view prompt, std::string_view locale) {
  std::string text;
  // The exact final size is reserved, so the appends below allocate once.
  text.reserve(context.size() + kAsk.size() + prompt.size() + kReplyIn.size() + locale.size());
  text.append(context).append(kAsk).append(prompt).append(kReplyIn).append(locale);
  return text;
}

std::shared_ptr<const std::string> agent_question(std::string_view prompt, std::string_view locale) {
  // With an empty context the question text starts with the line feed of kAsk, so appending it to
  // any context gives the same text compose_agent_prompt would.
  return std::make_shared<const std::string>(compose_agent_prompt("", prompt, locale));
}

std::string AgentPrompt::text() const {
  // A prompt built from ready text has no question and is its context alone.
  if (!question_) return context_;
  std::string text;
  text.reserve(context_.size() + question_->size());
  return text.append(context_).append(*question_);
}

std::string paper_context(const std::vector<std::string>& pages) {
  std::string text;
  // The loop stops once the text is past the limit, so at most one page beyond it is appended
  // before the cut. Example: 99,990 bytes plus a line feed and a 50-byte page make 100,041, which
  // is then cut.
  for (size_t i = 0; i < pages.size() && text.size() <= kPaperTextLimit; ++i) {
    if (i > 0) text += '\n';
    std::string_view page = pages[i];
    while (!page.empty() && (page.back() == '\n' || page.back() == '\r')) page.remove_suffix(1);
    text += page;
  }
  if (text.size() > kPaperTextLimit) text.resize(utf8_cut_length(text, kPaperTextLimit));
  return text;
}

}  // namespace velq::ai
