#pragma once
// The model prompt of an agent task: a context text followed by the user's
// question and the answer language:
//   <context> "\n" "Based on the above context information, answer the
//   question: " <prompt> "\n" "Reply in " <locale>
// (no final line feed). In per-file mode the context is the paper's PDF
// text; in collection mode it is the library search result as JSON text.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velq::ai {

// Bytes of paper text one prompt carries at most.
inline constexpr size_t kPaperTextLimit = 100000;

std::string compose_agent_prompt(std::string_view context, std::string_view prompt, std::string_view locale);

// The pages joined with one line feed between neighbours, each without the
// line ends the PDF reader writes after a page's last line, cut to at most
// kPaperTextLimit bytes. The cut moves back to the start of a character it
// would split: a broken character at the end would make the provider's
// request body invalid UTF-8.
std::string paper_context(const std::vector<std::string>& pages);

}  // namespace velq::ai
