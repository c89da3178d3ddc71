// Xapian (glass backend): positions on, the page text stored as document
// data, a term prefix per metadata field, BM25Weight with k1 1.5 and b 0.75.
// Every field is also indexed without prefix, as our engine's bare terms are,
// so that an unfielded word matches in any field.

#include <xapian.h>

#include <algorithm>
#include <array>
#include <stdexcept>

#include "bench/compare/engine_registry.h"
#include "bench/compare/shared_tokenizer.h"

namespace velq::bench {
namespace {

// Xapian reports failures with its own exception type; the benchmark's
// phases expect std::exception.
template <class Fn>
auto guarded(Fn&& fn) -> decltype(fn()) {
  // Only Xapian::Error is translated; any other exception, std::exception included, passes through
  // as it is.
  try {
    return fn();
  } catch (const Xapian::Error& e) {
    throw std::runtime_error("Xapian: " + e.get_description());
  }
}

// Prefixes by field, in Field order; "text" is unprefixed only.
constexpr std::array<const char*, kFieldCount> kPrefixes = {"S", "A", "K", "XA", "XK", ""};

// Set on the reader's long-lived Enquire and so used by topK only; matchAll uses its own Enquire
// with BoolWeight, since it needs membership rather than scores.
Xapian::BM25Weight ourBm25() {
  // k1, k2 (query-length term, unused by us), k3 (query term frequency),
  // b, min_normlen (Xapian's default).
  return Xapian::BM25Weight(1.5, 0.0, 1.0, 0.75, 0.5);
}

// A linear search over kFieldNames; a name not among them gives nullopt, which sharedTerm turns
// into MatchNothing.
std::optional<std::size_t> fieldIndex(std::string_view name) {
  for (std::size_t f = 0; f < kFieldCount; ++f)
    if (kFieldNames[f] == name) return f;
  return std::nullopt;
}

// Shared mode: the terms of our tokeniser, as add_posting gives them.
void addSharedPostings(Xapian::Document& doc, const FieldTexts& fields) {
  // The position counter runs on across fields, and the bare and prefixed postings of one token
  // share a position.
  Xapian::termpos position = 0;
  for (std::size_t f = 0; f < kFieldCount; ++f) {
    std::string prefix = kPrefixes[f];
    for (const auto& term : sharedTokenize(fields[f])) {
      ++position;
      doc.add_posting(term, position);
      // Each token is posted bare, so an unfielded query word matches in any field, and again with
      // its field's prefix for fielded queries; the text field, whose prefix is empty, gets the
      // bare posting only.
      if (!prefix.empty()) doc.add_posting(prefix + term, position);
    }
  }
}

// Own mode: Xapian's TermGenerator with its English stemmer.
void addOwnPostings(Xapian::TermGenerator& generator, Xapian::Document& doc, const FieldTexts& fields) {
  // The generator is created once in buildIndex with its stemmer and flags, and only its target
  // document changes per page.
  generator.set_document(doc);
  for (std::size_t f = 0; f < kFieldCount; ++f) {
    if (fields[f].empty()) continue;
    // A prefixed pass with a weight of 1 for field queries, then an unprefixed pass over the same
    // text for bare queries.
    if (*kPrefixes[f] != '\0') generator.index_text(fields[f], 1, kPrefixes[f]);
    generator.index_text(fields[f]);
    // Leaves a gap in term positions, so a phrase cannot span two fields.
    generator.increase_termpos();
  }
}

Xapian::Query sharedTerm(const QueryNode& leaf) {
  // The word is tokenised as the index was, and one word may give several terms, all of which must
  // match through OP_AND.
  auto terms = sharedTokenize(leaf.word);
  std::string prefix;
  double weight = 1.0;
  if (!leaf.field.empty()) {
    auto f = fieldIndex(leaf.field);
    // An unknown field matches nothing, as in our engine.
    if (!f) return Xapian::Query::MatchNothing;
    prefix = kPrefixes[*f];
    // A fielded term is weighted by kFieldWeights through OP_SCALE_WEIGHT; a weight of exactly 1.0
    // skips that wrapper.
    weight = kFieldWeights[*f];
  }
  std::vector<Xapian::Query> parts;
  for (const auto& term : terms) parts.emplace_back(prefix + term);
  Xapian::Query q(Xapian::Query::OP_AND, parts.begin(), parts.end());
  return weight == 1.0 ? q : Xapian::Query(Xapian::Query::OP_SCALE_WEIGHT, q, weight);
}

Xapian::Query sharedQuery(const QueryNode& node) {
  if (node.op == QueryNode::Op::Term) return sharedTerm(node);
  std::vector<Xapian::Query> children;
  for (const auto& child : node.children) children.push_back(sharedQuery(child));
  // Every node that is neither a Term nor an And becomes OP_OR.
  auto op = node.op == QueryNode::Op::And ? Xapian::Query::OP_AND : Xapian::Query::OP_OR;
  return Xapian::Query(op, children.begin(), children.end());
}

class XapianReader : public EngineReader {
 public:
  XapianReader(const std::filesystem::path& dir, TokenMode mode)
      : mode_(mode), db_(guarded([&] { return Xapian::Database(dir.string()); })), enquire_(db_) {
    enquire_.set_weighting_scheme(ourBm25());
    // Own mode parses our rendered query string with Xapian's parser, stemming as the index's
    // TermGenerator did and mapping field names to the same prefixes; shared mode never uses the
    // parser.
    if (mode_ == TokenMode::Own) {
      parser_.set_database(db_);
      parser_.set_stemmer(Xapian::Stem("english"));
      parser_.set_stemming_strategy(Xapian::QueryParser::STEM_SOME);
      for (std::size_t f = 0; f < kFieldCount; ++f)
        if (*kPrefixes[f] != '\0') parser_.add_prefix(std::string(kFieldNames[f]), kPrefixes[f]);
    }
  }

  std::vector<ScoredPage> topK(const Query& query, int k) override {
    return guarded([&] { return top(query, k); });
  }

  std::vector<std::uint32_t> matchAll(const Query& query) override {
    return guarded([&] { return all(query); });
  }

 private:
  std::vector<ScoredPage> top(const Query& query, int k) {
    enquire_.set_query(toXapian(query));
    Xapian::MSet mset = enquire_.get_mset(0, static_cast<Xapian::doccount>(k));
    std::vector<ScoredPage> out;
    out.reserve(mset.size());
    // Xapian document ids start at 1 in the order pages were added, while pages are numbered from
    // 0, hence *it - 1.
    for (auto it = mset.begin(); it != mset.end(); ++it) out.push_back({*it - 1, it.get_weight()});
    return out;
  }

  std::vector<std::uint32_t> all(const Query& query) {
    // A separate Enquire with BoolWeight gives every match the same zero weight. Asking for up to
    // get_doccount results, with that same count as check_at_least, makes the MSet hold every
    // match.
    Xapian::Enquire enquire(db_);
    enquire.set_weighting_scheme(Xapian::BoolWeight());
    enquire.set_docid_order(Xapian::Enquire::ASCENDING);
    enquire.set_query(toXapian(query));
    Xapian::doccount n = db_.get_doccount();
    Xapian::MSet mset = enquire.get_mset(0, n, n);
    std::vector<std::uint32_t> out;
    out.reserve(mset.size());
    for (auto it = mset.begin(); it != mset.end(); ++it) out.push_back(*it - 1);
    std::sort(out.begin(), out.end());
    return out;
  }

  Xapian::Query toXapian(const Query& query) {
    // Shared mode builds the query tree directly from our tokeniser's terms. Own mode renders
    // Xapian's string syntax and lets QueryParser stem and split it, with CJK n-grams as at index
    // time.
    if (mode_ == TokenMode::Shared) return sharedQuery(query.root);
    return parser_.parse_query(toXapianQueryString(query.root),
                               Xapian::QueryParser::FLAG_DEFAULT | Xapian::QueryParser::FLAG_CJK_NGRAM);
  }

  TokenMode mode_;
  Xapian::Database db_;
  Xapian::Enquire enquire_;
  Xapian::QueryParser parser_;
};

class XapianEngine : public Engine {
 public:
  explicit XapianEngine(TokenMode mode) : mode_(mode) {}

  void build(const PageSource& pages, const std::filesystem::path& dir) override {
    // build only writes the index; open merely records the directory, and each reader opens its
    // own Database there.
    guarded([&] { buildIndex(pages, dir); });
  }

  void open(const std::filesystem::path& dir) override { dir_ = dir; }

  std::unique_ptr<EngineReader> reader() override { return std::make_unique<XapianReader>(dir_, mode_); }

  // Clears the recorded path, so reader() needs a new open first.
  void close() override { dir_.clear(); }

 private:
  void buildIndex(const PageSource& pages, const std::filesystem::path& dir) {
    // The index replaces whatever is at dir, and DB_NO_SYNC skips syncing during the build; commit
    // writes the pending changes before close.
    Xapian::WritableDatabase db(dir.string(),
                                Xapian::DB_CREATE_OR_OVERWRITE | Xapian::DB_NO_SYNC | Xapian::DB_BACKEND_GLASS);
    Xapian::TermGenerator generator;
    // Stemming strategy and CJK n-grams match the reader's QueryParser, so own-mode query terms
    // meet the indexed ones.
    generator.set_stemmer(Xapian::Stem("english"));
    generator.set_stemming_strategy(Xapian::TermGenerator::STEM_SOME);
    generator.set_flags(Xapian::TermGenerator::FLAG_CJK_NGRAM);
    while (auto page = pages()) {
      FieldTexts fields = fieldTexts(*page);
      Xapian::Document doc;
      if (mode_ == TokenMode::Shared) addSharedPostings(doc, fields);
      else addOwnPostings(generator, doc, fields);
      doc.set_data(std::string(page->text));
      db.add_document(doc);
    }
    db.commit();
    db.close();
  }

  TokenMode mode_;
  std::filesystem::path dir_;
};

// Runs during static initialisation, registering the engine under the name xapian with a factory
// that takes the token mode.
[[maybe_unused]] const bool registered = registerEngine(
    {"xapian", "Xapian", [](TokenMode mode) -> std::unique_ptr<Engine> { return std::make_unique<XapianEngine>(mode); }});

}  // namespace
}  // namespace velq::bench
