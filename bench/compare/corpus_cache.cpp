/*
 * Writes and reads the binary corpus cache. A CorpusWriter writes the header (magic bytes, format
 * version, summary JSON) when it is constructed, appends one record per add call, and on commit
 * writes the end tag, closes the file and renames it into place. A CorpusReader reads the header
 * when it is constructed, then loads one file record at a time as next asks for pages, numbering
 * them across the whole stream until the end tag or its page limit. readCorpusSummary reads only
 * the header and turns any failure into an empty result. Integers go through byte arrays, so the
 * layout does not depend on the host's byte order.
 */
#include "bench/compare/corpus_cache.h"

#include <stdexcept>

namespace velq::bench {
namespace {

constexpr char kMagic[8] = {'V', 'Q', 'C', 'O', 'R', 'P', 'U', 'S'};
// Record tags are stored as full u32 values; the reader throws on any tag that is neither this nor
// the end tag.
constexpr std::uint32_t kFileTag = 'F';
constexpr std::uint32_t kEndTag = 'E';
// Guards the reader against a damaged cache sizing a huge allocation.
constexpr std::uint32_t kMaxString = 64u << 20;
// Bounds both a list's entry count and a record's page count, checked before anything is reserved
// or read.
constexpr std::uint32_t kMaxItems = 1u << 20;

void writeU32(std::ofstream& out, std::uint32_t v) {
  // Lowest byte first, so the file is little-endian on every host.
  unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                        static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
  out.write(reinterpret_cast<const char*>(b), 4);
}

void writeString(std::ofstream& out, std::string_view s) {
  writeU32(out, static_cast<std::uint32_t>(s.size()));
  out.write(s.data(), static_cast<std::streamsize>(s.size()));
}

void writeList(std::ofstream& out, const std::vector<std::string>& items) {
  writeU32(out, static_cast<std::uint32_t>(items.size()));
  for (const auto& item : items) writeString(out, item);
}

std::uint32_t readU32(std::ifstream& in) {
  unsigned char b[4];
  if (!in.read(reinterpret_cast<char*>(b), 4)) throw std::runtime_error("corpus cache: truncated");
  // b[3] is widened first because a byte promoted to int and shifted by 24 can overflow int when
  // its top bit is set.
  return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

std::string readString(std::ifstream& in) {
  std::uint32_t n = readU32(in);
  // The length is checked before the string is allocated, so a damaged length fails here instead
  // of sizing a huge buffer.
  if (n > kMaxString) throw std::runtime_error("corpus cache: damaged string length");
  std::string s(n, '\0');
  if (n > 0 && !in.read(s.data(), n)) throw std::runtime_error("corpus cache: truncated");
  return s;
}

std::vector<std::string> readList(std::ifstream& in) {
  std::uint32_t n = readU32(in);
  if (n > kMaxItems) throw std::runtime_error("corpus cache: damaged list length");
  std::vector<std::string> items;
  // The reserve is bounded by the check above.
  items.reserve(n);
  for (std::uint32_t i = 0; i < n; ++i) items.push_back(readString(in));
  return items;
}

nlohmann::json readHeader(std::ifstream& in) {
  char magic[8];
  if (!in.read(magic, 8) || std::string_view(magic, 8) != std::string_view(kMagic, 8))
    throw std::runtime_error("not a corpus cache");
  // A version mismatch throws; readCorpusSummary turns that into an empty result, so
  // ensureCorpusCache rebuilds the cache.
  if (readU32(in) != kCorpusFormatVersion) throw std::runtime_error("corpus cache of another format version");
  return nlohmann::json::parse(readString(in));
}

}  // namespace

CorpusWriter::CorpusWriter(std::filesystem::path path, const nlohmann::json& summary)
    : path_(std::move(path)), temp_(path_.string() + ".partial") {
  out_.open(temp_, std::ios::binary | std::ios::trunc);
  if (!out_) throw std::runtime_error("cannot write " + temp_.string());
  out_.write(kMagic, 8);
  writeU32(out_, kCorpusFormatVersion);
  // The summary comes first in the file, so it must be final before any page is added; buildCache
  // computes it before it constructs the writer.
  writeString(out_, summary.dump());
}

// Write failures are not checked here; the stream's failure state stays set and is caught in
// commit.
void CorpusWriter::add(const CorpusFile& file) {
  writeU32(out_, kFileTag);
  // The page count precedes the metadata so the reader knows how many page strings follow the two
  // lists.
  writeU32(out_, static_cast<std::uint32_t>(file.pages.size()));
  writeString(out_, file.meta.key);
  writeString(out_, file.meta.title);
  writeString(out_, file.meta.abstract);
  writeString(out_, file.meta.source);
  writeList(out_, file.meta.creators);
  writeList(out_, file.meta.tags);
  for (const auto& page : file.pages) writeString(out_, page);
}

void CorpusWriter::commit() {
  writeU32(out_, kEndTag);
  out_.close();
  if (!out_) throw std::runtime_error("cannot write " + temp_.string());
  // The rename runs only after a successful close, so the final path holds either the previous
  // cache or a complete new one.
  std::filesystem::rename(temp_, path_);
}

CorpusReader::CorpusReader(const std::filesystem::path& path, std::uint64_t maxPages)
    : in_(path, std::ios::binary), maxPages_(maxPages) {
  if (!in_) throw std::runtime_error("cannot open corpus cache " + path.string());
  summary_ = readHeader(in_);
}

bool CorpusReader::readFile() {
  // A file that ends without the end tag throws from readU32 here instead of ending the stream
  // quietly.
  std::uint32_t tag = readU32(in_);
  if (tag == kEndTag) return false;
  if (tag != kFileTag) throw std::runtime_error("corpus cache: damaged record");
  std::uint32_t pages = readU32(in_);
  if (pages > kMaxItems) throw std::runtime_error("corpus cache: damaged page count");
  current_.meta.key = readString(in_);
  current_.meta.title = readString(in_);
  current_.meta.abstract = readString(in_);
  current_.meta.source = readString(in_);
  current_.meta.creators = readList(in_);
  current_.meta.tags = readList(in_);
  // Overwriting current_ invalidates the meta pointer and text of the pages handed out from the
  // previous record.
  current_.pages.clear();
  for (std::uint32_t i = 0; i < pages; ++i) current_.pages.push_back(readString(in_));
  pageInFile_ = 0;
  return true;
}

std::optional<Page> CorpusReader::next() {
  if (delivered_ >= maxPages_) return std::nullopt;
  // A loop rather than a single read, so that a record with no pages is skipped.
  while (pageInFile_ >= current_.pages.size())
    if (!readFile()) return std::nullopt;
  Page page;
  // index counts pages across the whole stream from 0; pageNo counts from 1 within the file.
  // Example: with 30 pages already delivered, a 12-page file gives indices 30 to 41 and pageNo 1
  // to 12.
  page.index = static_cast<std::uint32_t>(delivered_++);
  page.pageNo = static_cast<std::uint32_t>(pageInFile_ + 1);
  page.meta = &current_.meta;
  page.text = current_.pages[pageInFile_++];
  return page;
}

// A missing file, wrong magic, another format version, a truncated header or unparsable JSON all
// give an empty result here.
std::optional<nlohmann::json> readCorpusSummary(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  try {
    return readHeader(in);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace velq::bench
