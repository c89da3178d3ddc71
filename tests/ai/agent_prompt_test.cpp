// Prompt composition and the paper text limit.

#include "ai/agent_prompt.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace {

using velq::ai::compose_agent_prompt;
using velq::ai::kPaperTextLimit;
using velq::ai::paper_context;

TEST(AgentPrompt, TemplateJoinsContextQuestionAndLocale) {
  EXPECT_EQ(compose_agent_prompt("A\nB\nC", "Summarise.", "en-US"),
            "A\nB\nC\nBased on the above context information, answer the question: Summarise.\nReply in en-US");
  // An unreadable or pathless paper: the prompt starts with the line feed.
  EXPECT_EQ(compose_agent_prompt("", "Q", "de-DE"),
            "\nBased on the above context information, answer the question: Q\nReply in de-DE");
}

TEST(AgentPrompt, PagesJoinWithOneLineFeedBetween) {
  EXPECT_EQ(paper_context({"A", "B", "C"}), "A\nB\nC");
  EXPECT_EQ(paper_context({}), "");
  EXPECT_EQ(paper_context({"", "x", ""}), "\nx\n");
  // The reader ends a page's last line with line ends; the page's own
  // blank lines inside stay.
  EXPECT_EQ(paper_context({"A\n\n", "B\r\n", "C\n\nD\n"}), "A\nB\nC\n\nD");
}

TEST(AgentPrompt, LongTextIsCutToTheLimitOnACharacterBoundary) {
  // 250000 bytes of ASCII: exactly the first 100000.
  std::string page(125000, 'a');
  std::string joined = page + "\n" + page;
  EXPECT_EQ(paper_context({page, page}), joined.substr(0, kPaperTextLimit));

  // Each multi-byte length with the limit falling on every byte of it.
  for (const std::string ch : {"\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x93\x84"}) {
    for (size_t before = kPaperTextLimit - ch.size(); before <= kPaperTextLimit; ++before) {
      std::string text(before, 'x');
      for (int i = 0; i < 10; ++i) text += ch;
      const std::string cut = paper_context({text});
      const size_t expected = before + ((kPaperTextLimit - before) / ch.size()) * ch.size();
      EXPECT_EQ(cut.size(), std::min(expected, text.size())) << ch.size() << " " << before;
      EXPECT_EQ(cut, text.substr(0, cut.size()));
      // The cut text is valid UTF-8: the strict writer takes it.
      EXPECT_NO_THROW((void)nlohmann::json(cut).dump()) << ch.size() << " " << before;
    }
  }
  // Text at the limit is not cut.
  EXPECT_EQ(paper_context({std::string(kPaperTextLimit, 'y')}).size(), kPaperTextLimit);
}

}  // namespace
