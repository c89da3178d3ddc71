#pragma once
// The benchmark corpus as the engines see it: pages grouped into files, each
// file with a little metadata. Every engine indexes the same pages in the
// same order; a page's identity is its position in the corpus (0, 1, 2 ...).

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velq::bench {

struct FileMeta {
  std::string key;       // item key, 8 characters [A-Z0-9]
  std::string title;     // the first section heading of the file's text
  std::string abstract;  // the opening words of the file's first page
  std::string source;    // Debian package and path the text came from
  std::vector<std::string> creators;
  std::vector<std::string> tags;
};

struct CorpusFile {
  FileMeta meta;
  std::vector<std::string> pages;
};

// The indexed fields of a page, in the order every engine uses. "text" is the
// page; the others are its file's metadata, repeated on each page of the file
// as our engine indexes them.
enum class Field : std::size_t { Title, Creators, Tags, Abstract, Key, Text };
inline constexpr std::size_t kFieldCount = 6;
inline constexpr std::array<std::string_view, kFieldCount> kFieldNames = {"title",    "creators", "tags",
                                                                          "abstract", "key",      "text"};
// BM25 field weights of our searcher; other engines are configured with them.
inline constexpr std::array<double, kFieldCount> kFieldWeights = {4.0, 2.0, 2.0, 1.0, 1.0, 1.0};

struct Page {
  std::uint32_t index = 0;   // position in the corpus
  std::uint32_t pageNo = 0;  // 1-based within its file
  const FileMeta* meta = nullptr;
  std::string_view text;
};

using FieldTexts = std::array<std::string, kFieldCount>;

// A list field as our engine indexes it: every item followed by one space.
std::string joinList(const std::vector<std::string>& items);

FieldTexts fieldTexts(const Page& page);

}  // namespace velq::bench
