// Searcher::parseQuery: from a query text to its QueryNode tree. The language
// is described at the top of searcher.h.

#include <utility>

#include "textindex/searcher.h"
#include "textindex/text_processor.h"

namespace {

enum class Operator : uint8_t { And, Or };

bool isQuerySpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The query's first `limit` tokens. The scan stops there, so an oversized
// query costs no more than its kept prefix.
std::vector<std::string_view> splitTokens(std::string_view query, size_t limit) {
  std::vector<std::string_view> tokens;
  size_t at = 0;
  while (tokens.size() < limit) {
    while (at < query.size() && isQuerySpace(query[at])) ++at;
    if (at == query.size()) break;
    const size_t start = at;
    while (at < query.size() && !isQuerySpace(query[at])) ++at;
    tokens.push_back(query.substr(start, at - start));
  }
  return tokens;
}

// One token as a node: "field:text" or plain text (any field); null when
// the text yields no term. Several terms form a group with minShouldMatch.
std::unique_ptr<QueryNode> nodeOfToken(std::string_view token, double minShouldMatch) {
  if (token == "NOT") return nullptr;
  std::string_view field;
  std::string_view text = token;
  if (const size_t colon = token.find(':'); colon != std::string_view::npos) {
    field = token.substr(0, colon);
    text = token.substr(colon + 1);
  }
  std::vector<std::string> terms = TextProcessor::process(text);
  if (terms.empty()) return nullptr;
  if (terms.size() == 1) return std::make_unique<TermNode>(std::move(terms[0]), std::string(field));
  std::vector<std::unique_ptr<QueryNode>> children;
  children.reserve(terms.size());
  for (std::string& term : terms) children.push_back(std::make_unique<TermNode>(std::move(term), std::string(field)));
  return std::make_unique<BooleanNode>(std::move(children), minShouldMatch);
}

// Applies the operators from the last one back, each to the last two nodes;
// what remains without operators forms one group.
std::unique_ptr<QueryNode> reduce(std::vector<std::unique_ptr<QueryNode>> nodes, std::vector<Operator> operators,
                                  double minShouldMatch) {
  if (nodes.empty()) return nullptr;
  while (nodes.size() > 1 && !operators.empty()) {
    std::unique_ptr<QueryNode> right = std::move(nodes.back());
    nodes.pop_back();
    std::unique_ptr<QueryNode> left = std::move(nodes.back());
    nodes.pop_back();
    const Operator op = operators.back();
    operators.pop_back();
    if (op == Operator::And) {
      nodes.push_back(std::make_unique<AndNode>(std::move(left), std::move(right)));
    } else {
      nodes.push_back(std::make_unique<OrNode>(std::move(left), std::move(right)));
    }
  }
  if (nodes.size() == 1) return std::move(nodes.front());
  return std::make_unique<BooleanNode>(std::move(nodes), minShouldMatch);
}

}  // namespace

std::unique_ptr<QueryNode> Searcher::parseQuery(std::string_view query, double minShouldMatch) {
  const std::vector<std::string_view> tokens = splitTokens(query, velq::kMaxQueryTokens);
  std::vector<std::unique_ptr<QueryNode>> nodes;
  std::vector<Operator> operators;
  for (size_t i = 0; i < tokens.size(); ++i) {
    const std::string_view token = tokens[i];
    if (token == "AND") {
      operators.push_back(Operator::And);
    } else if (token == "OR") {
      operators.push_back(Operator::Or);
    } else if (token == "NOT") {
      // A NOT that negates nothing leaves the next token to be read on its own.
      if (i + 1 == tokens.size()) continue;
      if (std::unique_ptr<QueryNode> negated = nodeOfToken(tokens[i + 1], minShouldMatch)) {
        nodes.push_back(std::make_unique<NotNode>(std::move(negated)));
        ++i;
      }
    } else if (std::unique_ptr<QueryNode> node = nodeOfToken(token, minShouldMatch)) {
      nodes.push_back(std::move(node));
    }
  }
  return reduce(std::move(nodes), std::move(operators), minShouldMatch);
}
