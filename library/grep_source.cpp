/*
 * Runs a literal grep over the indexes of one source and builds the JSON result. grep_indexes
 * takes a view of each index it needs. Gathering groups the view's pages into one GrepDocEntry per
 * file key, carrying that file's metadata. EntryScanner scans each entry that passes the filters
 * as up to three kinds (item text, notes, annotation), each kind with its own GrepTally.
 * GrepResult lists at most k entries per kind and sums their matches, while one GrepBudget caps
 * the bytes scanned over the whole call and can stop it early.
 */
#include "library/grep_source.h"

#include <algorithm>
#include <chrono>
#include <iostream>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "common/text_util.h"
#include "ingest/obsidian_note.h"
#include "library/grep_scan.h"
#include "library/page_walk.h"
#include "library/source_index.h"
#include "textindex/inverted_index.h"

namespace velq {
namespace {

constexpr std::string_view kGroupPrefix = "zotero-group:";
constexpr std::string_view kVaultFilePrefix = "obsidian:";

struct GrepPage {
  int32_t number = 0;
  // The page id from the walk; it orders pages that share a number.
  int32_t id = 0;
  const Document* page = nullptr;  // valid while the gathering's views live
};

// One source file gathered for the scan.
struct GrepDocEntry {
  std::string key;
  std::string fileKey;
  std::string sourceLabel;
  std::string title;
  std::string abstract;
  std::string annotation;
  std::string date;
  std::vector<std::string> creators;
  std::vector<std::string> tags;
  std::vector<std::string> notes;
  std::vector<std::string> collections;
  std::vector<GrepPage> pages;
};

// Collects pages into entries in the order the walk first meets each file.
class Gathering {
 public:
  // Pages of one file go to the entry of its file key, made by its first page.
  void add(int32_t pageId, const Document& page, const DocumentMeta& meta, std::string label, bool unmunge) {
    // slot_ finds the entry by file hash, so only the first page's metadata and label are copied;
    // later pages only append themselves.
    auto [it, inserted] = slot_.try_emplace(meta.fileHash, entries_.size());
    if (inserted) {
      GrepDocEntry entry;
      entry.key = meta.key;
      entry.fileKey = meta.fileHash;
      entry.sourceLabel = std::move(label);
      entry.title = meta.title;
      entry.abstract = meta.abstract;
      entry.annotation = meta.annotation;
      entry.date = meta.publishTime;
      entry.creators = meta.creators;
      entry.tags = meta.tags;
      entry.notes = meta.notes;
      entry.collections = meta.collections;
      // Vault tags and notes are unmunged once, here, so the filters and scans see the unmunged
      // text.
      if (unmunge) {
        for (auto& tag : entry.tags) tag = obsidian_unmunge_text(tag);
        for (auto& note : entry.notes) note = obsidian_unmunge_text(note);
      }
      entries_.push_back(std::move(entry));
    }
    entries_[it->second].pages.push_back({page.pageNumber, pageId, &page});
  }

  std::vector<GrepDocEntry>& entries() { return entries_; }

 private:
  std::vector<GrepDocEntry> entries_;
  std::unordered_map<std::string, size_t> slot_;  // file key -> position in entries_
};

void gather_library(const InvertedIndex::IndexView& view, const std::string& source,
                    const std::optional<std::vector<std::string>>& groupKeys, Gathering& gathering) {
  // A non-group source gathers every library file whose key carries neither the vault prefix nor
  // kGroupPrefix. A group source keeps only file keys that start with the source followed by ":".
  const bool group = source.starts_with(kGroupPrefix);
  const std::string requiredPrefix = source + ":";
  std::unordered_set<std::string> liveKeys;
  // Without groupKeys, every item of the group passes; with a list, even an empty one, only the
  // listed item keys pass.
  if (group && groupKeys) liveKeys.insert(groupKeys->begin(), groupKeys->end());
  walk_view_pages(view, [&](int32_t pageId, const Document& page, const DocumentMeta* meta) {
    // Pages without metadata, an item key or a file key are skipped.
    if (meta == nullptr || meta->key.empty() || meta->fileHash.empty()) return;
    const std::string& fileKey = meta->fileHash;
    if (fileKey.starts_with(kVaultFilePrefix)) return;
    if (!group) {
      if (fileKey.starts_with(kGroupPrefix)) return;
      gathering.add(pageId, page, *meta, "zotero", false);
      return;
    }
    if (!fileKey.starts_with(requiredPrefix)) return;
    if (groupKeys && !liveKeys.contains(meta->key)) return;
    // The label is the file key up to the colon after kGroupPrefix, so kGroupPrefix + "42:abc"
    // gives kGroupPrefix + "42". A key with no such colon is skipped.
    const size_t colon = fileKey.find(':', kGroupPrefix.size());
    if (colon == std::string::npos) return;
    gathering.add(pageId, page, *meta, fileKey.substr(0, colon), false);
  });
}

void gather_vault(const InvertedIndex::IndexView& view, Gathering& gathering) {
  walk_view_pages(view, [&](int32_t pageId, const Document& page, const DocumentMeta* meta) {
    if (meta == nullptr || meta->key.empty() || meta->fileHash.empty()) return;
    gathering.add(pageId, page, *meta, "obsidian", true);
  });
}

// True when any filter value equals any item exactly.
bool any_equal(const std::vector<std::string>& values, const std::vector<std::string>& items) {
  for (const auto& value : values) {
    if (std::find(items.begin(), items.end(), value) != items.end()) return true;
  }
  return false;
}

// True when any value occurs in any item, ignoring ASCII case, as grep_find compares.
bool any_contains(const std::vector<std::string>& values, const std::vector<std::string>& items) {
  for (const auto& value : values) {
    for (const auto& item : items) {
      if (grep_find(item, value, 0, false) != std::string_view::npos) return true;
    }
  }
  return false;
}

bool passes_filters(const GrepDocEntry& entry, const Searcher::Filters& filters) {
  for (const auto& [field, values] : filters) {
    // An empty value list constrains nothing, and field names other than these four are ignored.
    // Every remaining field must be satisfied.
    if (values.empty()) continue;
    bool satisfied = true;
    if (field == "collections") {
      satisfied = any_equal(values, entry.collections);
    } else if (field == "tags") {
      satisfied = any_equal(values, entry.tags);
    } else if (field == "creators") {
      satisfied = any_contains(values, entry.creators);
    } else if (field == "title") {
      satisfied = any_contains(values, {entry.title});
    }
    if (!satisfied) return false;
  }
  return true;
}

nlohmann::json string_array(const std::vector<std::string>& items) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& item : items) out.push_back(item);
  return out;
}

// The entries listed so far and the counters of the result.
struct GrepResult {
  nlohmann::json results = nlohmann::json::array();
  int64_t totalMatches = 0;
  bool truncated = false;
  int64_t pages = 0;
  int64_t listedItems = 0, listedNotes = 0, listedAnnotations = 0;

  // Lists the entry when its kind has fewer than k entries; otherwise marks
  // the result truncated.
  void list(nlohmann::json entry, int64_t matchCount, int64_t& listedOfKind, int64_t k) {
    if (listedOfKind < k) {
      results.push_back(std::move(entry));
      totalMatches += matchCount;
      ++listedOfKind;
    } else {
      truncated = true;
    }
  }
};

// Scans gathered entries one at a time for one request, writing listings into result_ and drawing
// on the shared budget_.
class EntryScanner {
 public:
  EntryScanner(const GrepRequest& request, const LiteralPattern& pattern, GrepResult& result, GrepBudget& budget)
      : request_(request), pattern_(pattern), result_(result), budget_(budget) {
    // The snippet and match limits act per tally, that is per entry and kind; the scan-byte limit
    // is shared through budget_.
    limits_.maxSnippets = request.maxSnippetsPerDoc;
    limits_.maxMatches = request.maxMatches;
    limits_.maxScanBytes = request.maxScanBytes;
  }

  void scan(GrepDocEntry& entry) {
    // Pages are put in page-number order, with page id breaking ties, so base and the snippets
    // advance through the document in order.
    std::sort(entry.pages.begin(), entry.pages.end(), [](const GrepPage& a, const GrepPage& b) {
      return a.number != b.number ? a.number < b.number : a.id < b.id;
    });
    if (grep_target_requested(request_.targets, "items")) scanItem(entry);
    // Notes and annotation are skipped once the budget has stopped the call; the item scan checks
    // the flag before each page.
    if (grep_target_requested(request_.targets, "notes") && !budget_.stop) scanNotes(entry);
    if (grep_target_requested(request_.targets, "annotations") && !budget_.stop) scanAnnotation(entry);
  }

 private:
  // Snippets copy their text, so the view only has to live through this call.
  void unit(GrepTally& tally, std::string_view text, const char* field, int32_t page, int64_t base) {
    grep_scan_unit({text, field, page, base}, pattern_, request_.wholeWord, limits_, tally, budget_);
  }

  void scanItem(const GrepDocEntry& entry) {
    GrepTally tally;
    int64_t base = 0;
    for (const GrepPage& page : entry.pages) {
      if (budget_.stop) break;
      const std::string text = getDocText(page.page);
      if (!text.empty()) {
        // Only pages with text count towards the scanned pages.
        ++result_.pages;
        unit(tally, text, nullptr, page.number, base);
      }
      // base grows by each page's length plus 2, even for an empty page, so offsets run as if the
      // pages were joined by two-byte separators. With pages of 100 and 50 bytes, the second
      // page's base is 102 and the third's is 154.
      base += static_cast<int64_t>(text.size()) + 2;
    }
    // Title, abstract and tags share the pages' tally, but their offsets start at 0.
    unit(tally, entry.title, "title", 0, 0);
    unit(tally, entry.abstract, "abstract", 0, 0);
    for (const auto& tag : entry.tags) unit(tally, tag, "tags", 0, 0);
    // An entry is listed only when it has at least one match.
    if (tally.matchCount <= 0) return;
    nlohmann::json item = {{"id", entry.key},
                           {"type", "item"},
                           {"source", entry.sourceLabel},
                           {"title", entry.title},
                           {"authors", string_array(entry.creators)},
                           {"itemType", "document"},
                           {"matchCount", tally.matchCount},
                           {"matchesTruncated", tally.truncated},
                           {"snippets", std::move(tally.snippets)}};
    // "year" is set only when grep_year finds a year in the date.
    if (auto year = grep_year(entry.date)) item["year"] = *year;
    result_.list(std::move(item), tally.matchCount, result_.listedItems, request_.k);
  }

  void scanNotes(const GrepDocEntry& entry) {
    std::string joined;
    for (const auto& note : entry.notes) {
      // The notes are joined with blank lines into one unit, so snippet offsets, lines and the
      // excerpt all refer to the joined text.
      if (!joined.empty()) joined += "\n\n";
      joined += note;
    }
    GrepTally tally;
    unit(tally, joined, "notes", 0, 0);
    if (tally.matchCount <= 0) return;
    nlohmann::json note = {{"id", entry.key},
                           {"type", "note"},
                           {"source", entry.sourceLabel},
                           {"noteType", "child"},
                           {"parentId", entry.key},
                           {"excerpt", joined.substr(0, utf8_cut_length(joined, kGrepExcerptBytes))},
                           {"matchCount", tally.matchCount},
                           {"matchesTruncated", tally.truncated},
                           {"snippets", std::move(tally.snippets)}};
    result_.list(std::move(note), tally.matchCount, result_.listedNotes, request_.k);
  }

  void scanAnnotation(const GrepDocEntry& entry) {
    GrepTally tally;
    unit(tally, entry.annotation, "annotation", 0, 0);
    if (tally.matchCount <= 0) return;
    nlohmann::json annotation = {{"id", entry.key},
                                 {"type", "annotation"},
                                 {"source", entry.sourceLabel},
                                 {"itemTitle", entry.title},
                                 {"text", entry.annotation},
                                 {"matchCount", tally.matchCount},
                                 {"matchesTruncated", tally.truncated}};
    result_.list(std::move(annotation), tally.matchCount, result_.listedAnnotations, request_.k);
  }

  const GrepRequest& request_;
  const LiteralPattern& pattern_;
  GrepResult& result_;
  GrepBudget& budget_;
  GrepLimits limits_;
};

bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<int32_t> grep_year(std::string_view date) {
  // Slides a 4-byte window and takes the last four digits of a digit run. "2021-05-03" yields 2021
  // and "12345" yields 2345. In "0999, 1987", 0999 is outside 1000 to 2999 and skipped, so the
  // result is 1987.
  for (size_t e = 4; e <= date.size(); ++e) {
    if (!std::all_of(date.begin() + static_cast<std::ptrdiff_t>(e - 4), date.begin() + static_cast<std::ptrdiff_t>(e),
                     ascii_digit))
      continue;
    // A digit right after the window means the run continues, so the window moves on.
    if (e < date.size() && ascii_digit(date[e])) continue;
    int32_t value = 0;
    for (size_t i = e - 4; i < e; ++i) value = value * 10 + (date[i] - '0');
    if (value >= 1000 && value <= 2999) return value;
  }
  return std::nullopt;
}

nlohmann::json grep_indexes(const InvertedIndex* library, const InvertedIndex* vault, const GrepRequest& request) {
  const auto started = std::chrono::steady_clock::now();
  const std::string& source = request.source;

  // The views keep every gathered page's segment alive until the call ends.
  std::vector<InvertedIndex::IndexView> views;
  Gathering gathering;
  // Each index is gathered only when it is non-null and the source calls for it. Each gather runs
  // on views.back() before the next push_back, and the gathered pages point into segments, not
  // into this vector.
  if (library != nullptr && (source == "zotero" || source.starts_with(kGroupPrefix))) {
    views.push_back(library->getView());
    gather_library(views.back(), source, request.groupKeys, gathering);
  }
  if (vault != nullptr && (source == "obsidian" || source == "all")) {
    views.push_back(vault->getView());
    gather_vault(views.back(), gathering);
  }
  std::vector<GrepDocEntry>& entries = gathering.entries();

  const LiteralPattern pattern(request.pattern, request.caseSensitive);
  GrepResult result;
  GrepBudget budget;
  EntryScanner scanner(request, pattern, result, budget);
  // Entries are scanned in gathering order until the budget stops the call.
  for (GrepDocEntry& entry : entries) {
    if (budget.stop) break;
    // A throw while filtering or scanning one entry is logged and marks the result truncated; the
    // entries after it are still scanned.
    try {
      if (!passes_filters(entry, request.filters)) continue;
      scanner.scan(entry);
    } catch (const std::exception& e) {
      std::cerr << "[grep] scan failed at document \"" << entry.key << "\": " << e.what() << std::endl;
      result.truncated = true;
    }
  }

  // The elapsed time covers gathering as well as scanning.
  const auto elapsedMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  // total is the number of listed entries over all kinds, not the number of matching entries.
  const auto total = static_cast<int64_t>(result.results.size());
  // scanned.docs counts every gathered entry, including those the filters dropped.
  return {{"results", std::move(result.results)},
          {"total", total},
          {"totalMatches", result.totalMatches},
          {"truncated", result.truncated},
          {"scanned",
           {{"docs", static_cast<int64_t>(entries.size())},
            {"pages", result.pages},
            {"bytes", budget.bytesScanned},
            {"elapsedMs", static_cast<int64_t>(elapsedMs)}}}};
}

}  // namespace velq

// A target counts only when one of the names is exactly equal to it.
bool grep_target_requested(const std::vector<std::string>& targets, std::string_view name) {
  return std::find(targets.begin(), targets.end(), name) != targets.end();
}

nlohmann::json quillmere_grep_source(const velq::GrepRequest& request) {
  // The handles keep both indexes alive through grep_indexes; either may be null, and grep_indexes
  // then skips that index.
  const velq::IndexHandle library = velq::library_index(false);
  const velq::IndexHandle vault = velq::index_for_source("obsidian");
  return velq::grep_indexes(library.get(), vault.get(), request);
}
