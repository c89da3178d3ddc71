/*
 * Searches the vault index and, for the combined source, the library too, then merges the two
 * ranked lists with fuse_by_key. Fusion keeps scores in a vector ordered by first appearance. A
 * map from key to slot finds each key's score, and a second map points at the last object seen for
 * each key. A stable sort orders the keys by score and best position, and the pointed-to input
 * objects are copied out.
 */
#include "library/cross_source_search.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "library/library_search.h"
#include "library/source_index.h"
#include "library/vault_search.h"
#include "textindex/inverted_index.h"

namespace velq {
namespace {

// The running fusion score of one key and its lowest position across both lists.
struct KeyScore {
  std::string key;
  double score = 0.0;
  size_t bestRank = 0;
};

const std::string* string_key(const nlohmann::json& object) {
  if (!object.is_object()) return nullptr;
  auto it = object.find("Key");
  return it != object.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

}  // namespace

nlohmann::json fuse_by_key(const nlohmann::json& library, const nlohmann::json& vault, int32_t k) {
  std::vector<KeyScore> scores;
  std::unordered_map<std::string, size_t> slot;              // key -> position in scores
  std::unordered_map<std::string, const nlohmann::json*> objectOf;  // the later object wins
  for (const nlohmann::json* list : {&library, &vault}) {
    size_t i = 0;
    for (const auto& object : *list) {
      const std::string* key = string_key(object);
      if (key == nullptr) continue;  // passed over: costs no position
      // try_emplace keeps the first slot, so a repeated key adds to one entry instead of making a
      // second.
      auto [it, inserted] = slot.try_emplace(*key, scores.size());
      if (inserted) scores.push_back({*key, 0.0, i});
      KeyScore& entry = scores[it->second];
      // Example: a key at library position 0 and vault position 2 scores 1/61 + 1/63, which ranks
      // above a key found only at position 0 of one list.
      entry.score += 1.0 / static_cast<double>(60 + i + 1);
      entry.bestRank = std::min(entry.bestRank, i);
      objectOf[*key] = &object;
      ++i;
    }
  }
  std::stable_sort(scores.begin(), scores.end(), [](const KeyScore& a, const KeyScore& b) {
    if (a.score != b.score) return a.score > b.score;
    return a.bestRank < b.bestRank;
  });
  nlohmann::json fused = nlohmann::json::array();
  for (const KeyScore& entry : scores) {
    // The check runs before each copy, so a k of 0 or less yields [].
    if (k <= 0 || fused.size() >= static_cast<size_t>(k)) break;
    fused.push_back(*objectOf.at(entry.key));
  }
  return fused;
}

}  // namespace velq

nlohmann::json quillmere_search_docs(const std::string& source, const std::string& query, int32_t k,
                                     double minShouldMatch, const Searcher::Filters& filters) {
  if (source != "obsidian" && source != "all") return nlohmann::json::array();
  const velq::IndexHandle vaultIndex = velq::index_for_source("obsidian");
  nlohmann::json vault = vaultIndex ? vault_search_entries(*vaultIndex, query, k, minShouldMatch, filters)
                                    : nlohmann::json::array();
  if (source == "obsidian") return vault;

  nlohmann::json library = search_all_fields(query, false, k, {}, minShouldMatch, filters);
  // Before fusion, each library object gets "Source" and loses "Pages" and "References"; vault
  // objects are fused as the vault search returned them.
  for (auto& object : library) {
    object["Source"] = "zotero";
    object.erase("Pages");
    object.erase("References");
  }
  return velq::fuse_by_key(library, vault, k);
}
