/*
 * Builds the seeded synthetic metadata of corpus files: keys, creator lists, tags, abstracts and
 * titles. Every random choice draws from the caller's Rng, so the same seed and call order give
 * the same metadata, and reordering calls changes every later value. Titles and abstracts come
 * from the document's own text, cut at UTF-8 boundaries.
 */
#include "bench/compare/synthetic_meta.h"

#include <array>
#include <cctype>
#include <filesystem>

#include "bench/compare/page_cutter.h"
#include "common/text_util.h"

namespace velq::bench {
namespace {

constexpr std::array kGivenNames = {
    "Ada",    "Bruno",  "Chiara", "Dmitri", "Elena",  "Farid",   "Grete",  "Hiroshi", "Ines",   "Jonas",
    "Kamala", "Lars",   "Mei",    "Nadia",  "Oskar",  "Priya",   "Quentin", "Rosa",   "Sven",   "Tamar",
    "Ulrich", "Vera",   "Wen",    "Ximena", "Yusuf",  "Zofia",   "Amara",  "Bodhi",   "Carmen", "Diego",
    "Emeka",  "Freya",  "Goran",  "Hana",   "Ivo",    "Jun",     "Katja",  "Luca",    "Malik",  "Noor"};
constexpr std::array kSurnames = {
    "Abbott",   "Bergstrom", "Castillo", "Dubois",    "Eriksen",  "Fischer",  "Gallagher", "Haddad",
    "Ishikawa", "Jansen",    "Kowalski", "Lindqvist", "Moreau",   "Nakamura", "Okafor",    "Petrov",
    "Quiroga",  "Rasmussen", "Schreiber", "Takahashi", "Underwood", "Varga",   "Whitfield", "Xu",
    "Yilmaz",   "Zimmermann", "Adeyemi", "Bianchi",   "Chen",     "Delgado",  "Esposito",  "Fontaine",
    "Gupta",    "Horvat",    "Ivanova",  "Jovanovic", "Kim",      "Laurent",  "Mendes",    "Novak",
    "Olsen",    "Park",      "Rossi",    "Sato",      "Tanaka",   "Uddin",    "Vogel",     "Weber"};
constexpr std::array kTopicTags = {"reference", "tutorial", "howto",    "api",      "internals", "design",
                                   "security",  "performance", "networking", "storage", "testing", "history",
                                   "migration", "configuration", "debugging", "concurrency"};

template <class Array>
const char* pick(const Array& items, Rng& rng) {
  return items[static_cast<std::size_t>(rng.below(items.size()))];
}

// Lowercases letters and digits and turns each run of other bytes into one hyphen, none at either
// end: "Net Tools_2/" gives "net-tools-2".
std::string tagWord(std::string_view text) {
  std::string out;
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u)) out += static_cast<char>(std::tolower(u));
    else if (!out.empty() && out.back() != '-') out += '-';
  }
  while (!out.empty() && out.back() == '-') out.pop_back();
  return out;
}

}  // namespace

std::string makeItemKey(Rng& rng) {
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string key;
  // sizeof minus one leaves the terminating null out of the 36 symbols drawn from.
  for (int i = 0; i < 8; ++i) key += kChars[rng.below(sizeof kChars - 1)];
  return key;
}

std::vector<std::string> makeCreators(Rng& rng) {
  std::vector<std::string> creators;
  // One draw for the count, 1 to 3, then two per creator.
  auto count = rng.between(1, 3);
  for (std::uint64_t i = 0; i < count; ++i)
    creators.push_back(std::string(pick(kGivenNames, rng)) + " " + pick(kSurnames, rng));
  return creators;
}

// The source tag comes first; the folder before the first slash is added unless empty after
// tagWord or equal to it; a topic tag follows on one draw in three, costing a second draw.
std::vector<std::string> makeTags(std::string_view sourceTag, std::string_view docPath, Rng& rng) {
  std::vector<std::string> tags{std::string(sourceTag)};
  auto slash = docPath.find('/');
  if (slash != std::string_view::npos) {
    std::string folder = tagWord(docPath.substr(0, slash));
    if (!folder.empty() && folder != tags.front()) tags.push_back(folder);
  }
  if (rng.below(3) == 0) tags.emplace_back(pick(kTopicTags, rng));
  return tags;
}

std::string makeAbstract(std::string_view firstPage, std::size_t maxBytes) {
  // Cut to twice maxBytes first so cutPages only splits a bounded prefix; the first piece is kept.
  auto pages = cutPages(firstPage.substr(0, velq::utf8_cut_length(firstPage, maxBytes * 2)), maxBytes);
  if (pages.empty()) return {};
  std::string abstract = pages.front();
  for (char& c : abstract)
    if (c == '\n') c = ' ';
  return abstract;
}

std::string makeTitle(std::string_view heading, std::string_view docPath, std::size_t maxBytes) {
  std::string title(heading);
  if (title.empty()) {
    // No heading: the document's path names it, "net/ipv4/copyright" as
    // "net ipv4 copyright".
    std::filesystem::path path(docPath);
    // stem() twice strips up to two extensions, so "net/guide.txt.gz" becomes "net guide".
    title = (path.parent_path() / path.stem().stem()).string();
    for (char& c : title)
      if (c == '/') c = ' ';
  }
  for (char& c : title)
    if (c == '\n' || c == '\t') c = ' ';
  title.resize(velq::utf8_cut_length(title, maxBytes));
  return title;
}

}  // namespace velq::bench
