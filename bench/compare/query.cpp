/*
 * Converts query trees to and from text. One template, render, walks the tree and joins children
 * with the operator word. Each output form supplies its own leaf printer and chooses whether
 * operator children get parentheses: our language has none, while FTS5 and Xapian do.
 * parseOurLanguage rebuilds trees by folding tokens from the right and flattening, and query sets
 * round-trip through writeQueries and readQueries.
 */
#include "bench/compare/query.h"

#include <fstream>
#include <stdexcept>

namespace velq::bench {
namespace {

// The order must match QueryClass and kQueryClasses. className indexes this array by enum value,
// and classFromName maps a position back through kQueryClasses.
constexpr std::array<std::string_view, kQueryClassCount> kClassNames = {
    "term-rare", "term-mid", "term-frequent", "and-2", "and-3", "or", "title", "mixed"};

std::string_view opWord(QueryNode::Op op) { return op == QueryNode::Op::And ? "AND" : "OR"; }

// Splits on ASCII white space only. Runs of white space produce no empty tokens.
std::vector<std::string_view> splitWhite(std::string_view text) {
  std::vector<std::string_view> tokens;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && std::string_view(" \t\n\v\f\r").find(text[i]) != std::string_view::npos) ++i;
    std::size_t start = i;
    while (i < text.size() && std::string_view(" \t\n\v\f\r").find(text[i]) == std::string_view::npos) ++i;
    if (i > start) tokens.push_back(text.substr(start, i - start));
  }
  return tokens;
}

// AND(a, AND(b, c)) is AND(a, b, c).
QueryNode combine(QueryNode::Op op, QueryNode left, QueryNode right) {
  // Only the right operand is flattened, because in the parser the left operand is always a single
  // term. "a AND b AND c" becomes AND(b, c) and then AND(a, b, c). "a AND b OR c" stays AND(a,
  // OR(b, c)).
  std::vector<QueryNode> children{std::move(left)};
  if (right.op == op) {
    for (auto& child : right.children) children.push_back(std::move(child));
  } else {
    children.push_back(std::move(right));
  }
  return QueryNode::join(op, std::move(children));
}

std::string quoteFts5(std::string_view word) {
  std::string out = "\"";
  for (char c : word) {
    // A quote inside a word is doubled, so say"x becomes "say""x".
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

template <class Leaf>
std::string render(const QueryNode& node, bool parenthesise, Leaf&& leaf) {
  if (node.op == QueryNode::Op::Term) return leaf(node);
  std::string out;
  for (std::size_t i = 0; i < node.children.size(); ++i) {
    if (i > 0) out += " " + std::string(opWord(node.op)) + " ";
    const QueryNode& child = node.children[i];
    // Parentheses go only around operator children, and only when asked for. A bare Term root
    // prints as just its leaf.
    bool group = parenthesise && child.op != QueryNode::Op::Term;
    out += group ? "(" + render(child, parenthesise, leaf) + ")" : render(child, parenthesise, leaf);
  }
  return out;
}

std::string fieldedWord(const QueryNode& leaf) {
  return leaf.field.empty() ? leaf.word : leaf.field + ":" + leaf.word;
}

}  // namespace

std::string_view className(QueryClass c) { return kClassNames[static_cast<std::size_t>(c)]; }

std::optional<QueryClass> classFromName(std::string_view name) {
  for (std::size_t i = 0; i < kClassNames.size(); ++i)
    if (kClassNames[i] == name) return kQueryClasses[i];
  return std::nullopt;
}

QueryNode QueryNode::term(std::string word, std::string field) {
  QueryNode node;
  node.word = std::move(word);
  node.field = std::move(field);
  return node;
}

QueryNode QueryNode::join(Op op, std::vector<QueryNode> children) {
  QueryNode node;
  node.op = op;
  node.children = std::move(children);
  return node;
}

std::string toOurLanguage(const QueryNode& node) { return render(node, false, fieldedWord); }

std::optional<QueryNode> parseOurLanguage(std::string_view text) {
  std::vector<QueryNode> nodes;
  std::vector<QueryNode::Op> ops;
  for (std::string_view token : splitWhite(text)) {
    // Operators must be exactly "AND" or "OR" in upper case; any other spelling is a word. A token
    // with a colon splits at its first colon into a field and a word.
    if (token == "AND") ops.push_back(QueryNode::Op::And);
    else if (token == "OR") ops.push_back(QueryNode::Op::Or);
    else if (auto colon = token.find(':'); colon != std::string_view::npos)
      nodes.push_back(QueryNode::term(std::string(token.substr(colon + 1)), std::string(token.substr(0, colon))));
    else nodes.push_back(QueryNode::term(std::string(token)));
  }
  // Only the counts are checked: n terms need exactly n − 1 operators. "a AND" gives one term and
  // one operator, so it is rejected.
  if (nodes.empty() || ops.size() + 1 != nodes.size()) return std::nullopt;
  while (nodes.size() > 1) {
    QueryNode right = std::move(nodes.back());
    nodes.pop_back();
    QueryNode left = std::move(nodes.back());
    nodes.pop_back();
    // Popping the last two nodes and the last operator makes the rightmost operator bind first.
    nodes.push_back(combine(ops.back(), std::move(left), std::move(right)));
    ops.pop_back();
  }
  return std::move(nodes.front());
}

std::string toFts5Match(const QueryNode& node) {
  return render(node, true, [](const QueryNode& leaf) {
    return leaf.field.empty() ? quoteFts5(leaf.word) : leaf.field + " : " + quoteFts5(leaf.word);
  });
}

std::string toXapianQueryString(const QueryNode& node) { return render(node, true, fieldedWord); }

void writeQueries(const std::string& path, const std::vector<Query>& queries) {
  std::ofstream out(path, std::ios::trunc);
  // Queries are written in our language, which readQueries parses back with parseOurLanguage.
  for (const auto& q : queries) out << className(q.cls) << '\t' << toOurLanguage(q.root) << '\n';
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::vector<Query> readQueries(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::vector<Query> queries;
  std::string line;
  while (std::getline(in, line)) {
    auto tab = line.find('\t');
    auto cls = classFromName(std::string_view(line).substr(0, tab));
    // A line without a tab leaves root empty, and an empty line matches no class name, so both
    // throw.
    auto root = tab == std::string::npos ? std::nullopt : parseOurLanguage(std::string_view(line).substr(tab + 1));
    if (!cls || !root) throw std::runtime_error("bad query line in " + path + ": " + line);
    queries.push_back(Query{*cls, std::move(*root)});
  }
  return queries;
}

}  // namespace velq::bench
