#include "textindex/query_tree.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <variant>

#include "textindex/newpfd.h"
#include "textindex/searcher.h"

using velq::PageSet;

namespace {

// The node's own children, in query order.
void appendChildren(const QueryNode& node, std::vector<const QueryNode*>& out) {
  switch (node.kind()) {
    case QueryNode::Kind::Term:
      return;
    case QueryNode::Kind::Not:
      out.push_back(static_cast<const NotNode&>(node).child.get());
      return;
    case QueryNode::Kind::And:
      out.push_back(static_cast<const AndNode&>(node).left.get());
      out.push_back(static_cast<const AndNode&>(node).right.get());
      return;
    case QueryNode::Kind::Or:
      out.push_back(static_cast<const OrNode&>(node).left.get());
      out.push_back(static_cast<const OrNode&>(node).right.get());
      return;
    case QueryNode::Kind::Boolean:
      for (const auto& child : static_cast<const BooleanNode&>(node).children) out.push_back(child.get());
      return;
  }
}

const char* openingOf(QueryNode::Kind kind) {
  switch (kind) {
    case QueryNode::Kind::Boolean:
      return "Bool(";
    case QueryNode::Kind::And:
      return "And(";
    case QueryNode::Kind::Or:
      return "Or(";
    case QueryNode::Kind::Not:
      return "Not(";
    case QueryNode::Kind::Term:
      break;
  }
  return "(";
}

const QueryNode* negatedChild(const QueryNode* node) {
  if (node->kind() != QueryNode::Kind::Not) return nullptr;
  return static_cast<const NotNode*>(node)->child.get();
}

// The nodes whose pages `node` joins. A chain of ANDs (or of ORs) is joined
// in one step: its members are the nodes reached through nested nodes of the
// same kind, in query order. Set algebra makes that equal to joining pair by
// pair, and it lets an AND start with its smallest lists.
void appendMembers(const QueryNode& node, std::vector<const QueryNode*>& out) {
  if (node.kind() != QueryNode::Kind::And && node.kind() != QueryNode::Kind::Or) {
    appendChildren(node, out);
    return;
  }
  std::vector<const QueryNode*> pending{&node};
  std::vector<const QueryNode*> children;
  while (!pending.empty()) {
    const QueryNode* current = pending.back();
    pending.pop_back();
    if (current->kind() != node.kind()) {
      out.push_back(current);
      continue;
    }
    children.clear();
    appendChildren(*current, children);
    pending.insert(pending.end(), children.rbegin(), children.rend());
  }
}

// True when `node` removes the pages of its NOT members instead of reading
// them as "every page but".
bool subtractsNegations(const QueryNode& node) {
  return node.kind() == QueryNode::Kind::And || node.kind() == QueryNode::Kind::Boolean;
}

// The nodes whose pages combine() takes, in order: the members, except that
// a NOT member its parent subtracts is represented by the NOT's own child.
void appendOperands(const QueryNode& node, std::vector<const QueryNode*>& out) {
  const size_t first = out.size();
  appendMembers(node, out);
  if (!subtractsNegations(node)) return;
  for (size_t i = first; i < out.size(); ++i)
    if (const QueryNode* inner = negatedChild(out[i])) out[i] = inner;
}

// True for the operands of `node` that are left unevaluated: the plain terms
// of an AND. Their pages are sought by intersectAnd instead of decoded.
bool isSoughtTerm(const QueryNode& node, const QueryNode& member) {
  return node.kind() == QueryNode::Kind::And && member.kind() == QueryNode::Kind::Term;
}

// The pages of `candidates` that hold the term.
std::vector<int32_t> pagesHolding(std::span<const int32_t> candidates, const velq::TermPostings& term) {
  std::vector<int32_t> out;
  out.reserve(candidates.size());
  velq::TermCursor cursor(term);
  for (const int32_t page : candidates)
    if (cursor.seek(page)) out.push_back(page);
  return out;
}

// The intersection of an AND's positive members, smallest first. The
// smallest is taken whole (a term's pages decoded); each further term only
// tests the pages left, decoding just the blocks that can hold them, unless
// so many are left that it is cheaper to decode the term whole.
PageSet intersectAnd(Searcher& searcher, const QueryNode& node, std::span<const QueryNode* const> members,
                     std::span<PageSet> operands) {
  struct Positive {
    size_t member;
    uint64_t size;
    velq::TermPostings* term;  // set for a sought term
  };
  std::vector<Positive> positives;
  for (size_t i = 0; i < members.size(); ++i) {
    if (negatedChild(members[i]) != nullptr) continue;
    if (isSoughtTerm(node, *members[i])) {
      const auto& term = static_cast<const TermNode&>(*members[i]);
      velq::TermPostings& postings = searcher.termPostings(term.term, term.field);
      positives.push_back({i, postings.pageCount(), &postings});
    } else {
      positives.push_back({i, operands[i].size(), nullptr});
    }
  }
  if (positives.empty()) return PageSet::borrow(searcher.allPages());
  std::stable_sort(positives.begin(), positives.end(),
                   [](const Positive& x, const Positive& y) { return x.size < y.size; });
  if (positives.front().size == 0) return {};
  const Positive& first = positives.front();
  PageSet result = first.term != nullptr ? PageSet::borrow(first.term->pageIds()) : std::move(operands[first.member]);
  for (size_t k = 1; k < positives.size() && !result.empty(); ++k) {
    const Positive& next = positives[k];
    if (next.term == nullptr) {
      result = PageSet::own(velq::intersectPages(result.ids(), operands[next.member].ids()));
    } else if (next.term->hasPageIds() || result.size() * NewPFD::kBlockSize >= next.term->pageCount()) {
      // As many pages left as the term has blocks: seeking would decode
      // most blocks anyway, and scoring would decode them again. Decoded
      // once here, the ids serve both.
      result = PageSet::own(velq::intersectPages(result.ids(), next.term->pageIds()));
    } else {
      result = PageSet::own(pagesHolding(result.ids(), *next.term));
    }
  }
  return result;
}

// An AND (group == null: every positive member) or a group (at least its
// required share of the positive members), minus the pages of every NOT
// member; with only NOT members, every page minus theirs.
PageSet combineCounted(Searcher& searcher, const QueryNode& node, const BooleanNode* group,
                       std::span<PageSet> operands) {
  std::vector<const QueryNode*> members;
  appendMembers(node, members);
  if (members.empty()) return {};
  PageSet result;
  if (group == nullptr) {
    result = intersectAnd(searcher, node, members, operands);
  } else {
    std::vector<std::span<const int32_t>> positives;
    size_t lastPositive = 0;
    for (size_t i = 0; i < members.size(); ++i) {
      if (negatedChild(members[i]) != nullptr) continue;
      positives.push_back(operands[i].ids());
      lastPositive = i;
    }
    if (positives.empty()) {
      result = PageSet::borrow(searcher.allPages());
    } else {
      const uint64_t required = BooleanNode::requiredMatches(positives.size(), group->minShouldMatch);
      if (positives.size() == 1 && required == 1) {
        result = std::move(operands[lastPositive]);
      } else {
        result = PageSet::own(velq::pagesInAtLeast(positives, required));
      }
    }
  }
  for (size_t i = 0; i < members.size() && !result.empty(); ++i)
    if (negatedChild(members[i]) != nullptr && !operands[i].empty())
      result = PageSet::own(velq::subtractPages(result.ids(), operands[i].ids()));
  return result;
}

PageSet combineOr(std::span<PageSet> operands) {
  std::vector<std::span<const int32_t>> lists;
  size_t lastNonEmpty = 0;
  for (size_t i = 0; i < operands.size(); ++i) {
    if (operands[i].empty()) continue;
    lists.push_back(operands[i].ids());
    lastNonEmpty = i;
  }
  if (lists.size() <= 1) return lists.empty() ? PageSet{} : std::move(operands[lastNonEmpty]);
  return PageSet::own(velq::pagesInAtLeast(lists, 1));
}

// REQUIRES: operands holds the pages of appendOperands(node), in order.
PageSet combine(const QueryNode& node, Searcher& searcher, std::span<PageSet> operands) {
  switch (node.kind()) {
    case QueryNode::Kind::Term: {
      const auto& term = static_cast<const TermNode&>(node);
      // The searcher keeps the postings for the whole search.
      return PageSet::borrow(searcher.termPostings(term.term, term.field).pageIds());
    }
    case QueryNode::Kind::Not:
      return PageSet::own(velq::subtractPages(searcher.allPages(), operands[0].ids()));
    case QueryNode::Kind::And:
      return combineCounted(searcher, node, nullptr, operands);
    case QueryNode::Kind::Or:
      return combineOr(operands);
    case QueryNode::Kind::Boolean:
      return combineCounted(searcher, node, &static_cast<const BooleanNode&>(node), operands);
  }
  return {};
}

// Moves node's children into out, leaving node without any.
void detachChildren(QueryNode& node, std::vector<std::unique_ptr<QueryNode>>& out) {
  auto take = [&out](std::unique_ptr<QueryNode>& child) {
    if (child) out.push_back(std::move(child));
  };
  switch (node.kind()) {
    case QueryNode::Kind::Term:
      return;
    case QueryNode::Kind::Not:
      take(static_cast<NotNode&>(node).child);
      return;
    case QueryNode::Kind::And:
      take(static_cast<AndNode&>(node).left);
      take(static_cast<AndNode&>(node).right);
      return;
    case QueryNode::Kind::Or:
      take(static_cast<OrNode&>(node).left);
      take(static_cast<OrNode&>(node).right);
      return;
    case QueryNode::Kind::Boolean:
      for (auto& child : static_cast<BooleanNode&>(node).children) take(child);
      static_cast<BooleanNode&>(node).children.clear();
      return;
  }
}

// Destroys the subtrees one node at a time: each node is emptied of its
// children before it dies, so no destructor ever reaches a grandchild.
void destroyIteratively(std::vector<std::unique_ptr<QueryNode>>& pending) {
  while (!pending.empty()) {
    std::unique_ptr<QueryNode> node = std::move(pending.back());
    pending.pop_back();
    detachChildren(*node, pending);
  }
}

void destroyChildren(std::unique_ptr<QueryNode>& a, std::unique_ptr<QueryNode>* b) {
  std::vector<std::unique_ptr<QueryNode>> pending;
  if (a) pending.push_back(std::move(a));
  if (b != nullptr && *b) pending.push_back(std::move(*b));
  destroyIteratively(pending);
}

}  // namespace

// ---------------------------------------------------------------------------
// Nodes

TermNode::TermNode(std::string term, std::string field)
    : QueryNode(Kind::Term), term(std::move(term)), field(std::move(field)) {}

BooleanNode::BooleanNode(std::vector<std::unique_ptr<QueryNode>> children, double minShouldMatch)
    : QueryNode(Kind::Boolean), children(std::move(children)), minShouldMatch(minShouldMatch) {}

BooleanNode::~BooleanNode() { destroyIteratively(children); }

uint64_t BooleanNode::requiredMatches(uint64_t n, double minShouldMatch) {
  if (!(minShouldMatch > 0)) return 1;
  const double need = std::ceil(static_cast<double>(n) * minShouldMatch);
  if (!(need <= static_cast<double>(n))) return n + 1;  // also +inf
  return need <= 1 ? 1 : static_cast<uint64_t>(need);
}

AndNode::AndNode(std::unique_ptr<QueryNode> left, std::unique_ptr<QueryNode> right)
    : QueryNode(Kind::And), left(std::move(left)), right(std::move(right)) {}

AndNode::~AndNode() { destroyChildren(left, &right); }

OrNode::OrNode(std::unique_ptr<QueryNode> left, std::unique_ptr<QueryNode> right)
    : QueryNode(Kind::Or), left(std::move(left)), right(std::move(right)) {}

OrNode::~OrNode() { destroyChildren(left, &right); }

NotNode::NotNode(std::unique_ptr<QueryNode> child) : QueryNode(Kind::Not), child(std::move(child)) {}

NotNode::~NotNode() { destroyChildren(child, nullptr); }

// ---------------------------------------------------------------------------
// Walks

std::vector<int32_t> QueryNode::evaluate(Searcher& searcher) const {
  return velq::evaluateQuery(*this, searcher).toVector();
}

void QueryNode::collectTerms(std::map<std::string, std::string>& terms) const {
  std::vector<const QueryNode*> pending{this};
  std::vector<const QueryNode*> children;
  while (!pending.empty()) {
    const QueryNode* node = pending.back();
    pending.pop_back();
    if (node->kind() == Kind::Not) continue;  // negated terms never score
    if (node->kind() == Kind::Term) {
      const auto& term = static_cast<const TermNode&>(*node);
      terms.insert_or_assign(term.term, term.field);
      continue;
    }
    children.clear();
    appendChildren(*node, children);
    pending.insert(pending.end(), children.rbegin(), children.rend());
  }
}

namespace velq {

PageSet evaluateQuery(const QueryNode& root, Searcher& searcher) {
  // Post-order: a frame is expanded (its operands pushed) on first sight and
  // combined on second sight, when its operands' pages sit on top of
  // `results` from `base` on. A sought term (isSoughtTerm) only holds its
  // place in `results` with an empty set.
  struct Frame {
    const QueryNode* node;
    size_t base;
    bool expanded;
    bool sought;
  };
  std::vector<Frame> frames{{&root, 0, false, false}};
  std::vector<PageSet> results;
  std::vector<const QueryNode*> operands;
  std::vector<const QueryNode*> members;
  while (!frames.empty()) {
    Frame& top = frames.back();
    if (top.sought) {
      frames.pop_back();
      results.emplace_back();
      continue;
    }
    if (!top.expanded) {
      top.expanded = true;
      top.base = results.size();
      const QueryNode& node = *top.node;
      operands.clear();
      appendOperands(node, operands);
      members.clear();
      if (node.kind() == QueryNode::Kind::And) appendMembers(node, members);
      for (size_t i = operands.size(); i-- > 0;) {
        const bool sought = !members.empty() && isSoughtTerm(node, *members[i]);
        frames.push_back({operands[i], 0, false, sought});
      }
      continue;
    }
    const QueryNode& node = *top.node;
    const size_t base = top.base;
    frames.pop_back();
    PageSet pages = combine(node, searcher, std::span<PageSet>(results).subspan(base));
    results.resize(base);
    results.push_back(std::move(pages));
  }
  return std::move(results.back());
}

std::string describeQuery(const QueryNode& root) {
  // Items are nodes still to print or literal text, popped from the back.
  using Item = std::variant<const QueryNode*, const char*>;
  std::string out;
  std::vector<Item> pending{&root};
  std::vector<const QueryNode*> children;
  while (!pending.empty()) {
    const Item item = pending.back();
    pending.pop_back();
    if (const char* const* text = std::get_if<const char*>(&item)) {
      out += *text;
      continue;
    }
    const QueryNode& node = *std::get<const QueryNode*>(item);
    if (node.kind() == QueryNode::Kind::Term) {
      const auto& term = static_cast<const TermNode&>(node);
      if (!term.field.empty()) out += term.field + ":";
      out += term.term;
      continue;
    }
    children.clear();
    appendChildren(node, children);
    pending.push_back(")");
    for (size_t i = children.size(); i-- > 0;) {
      pending.push_back(children[i]);
      if (i > 0) pending.push_back(", ");
    }
    pending.push_back(openingOf(node.kind()));
  }
  return out;
}

}  // namespace velq
