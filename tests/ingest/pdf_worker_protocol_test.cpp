/*
 * Checks the pipe format between the parent and a PDF worker: request frames of a little-endian
 * length word (with a flag bit marking first-page requests) followed by a path, and replies
 * carrying a status, a title and numbered page texts. ByteSource serves each exact-size read from
 * a fixed string and fails once too few bytes remain, so a test can cut a message anywhere and see
 * what the reader does. Replies are checked for round trips, for every truncation, for each cap
 * and page-number rule, and for the kept-text budget that drops text without losing framing. The
 * last test covers parsing of the index nice value.
 */
#include "ingest/pdf_worker_protocol.h"

#include <gtest/gtest.h>

#include <cstring>

#include "ingest/pdf_worker.h"

namespace {

using namespace velq::pdf_wire;
using velq::PdfPage;

// Low byte first: le32(5) is 05 00 00 00, spelled out by hand so the expected bytes do not come
// from the encoder being tested.
std::string le32(uint32_t v) {
  return std::string{char(v & 0xFF), char(v >> 8 & 0xFF), char(v >> 16 & 0xFF), char(v >> 24)};
}

// Serves reads from a fixed byte string, as a pipe that then ends.
struct ByteSource {
  std::string bytes;
  // Read position; it never passes bytes.size(), so the subtraction below cannot wrap.
  size_t at = 0;
  // The callback captures this, so the ByteSource must outlive every use of the reader it returns.
  ReadExact reader() {
    return [this](void* buf, size_t n) {
      // Comparing the remainder, rather than at + n against the size, keeps a huge n from
      // overflowing.
      if (bytes.size() - at < n) {
        // A short read consumes everything left, so every later read also fails, as on a closed
        // pipe.
        at = bytes.size();
        return false;
      }
      std::memcpy(buf, bytes.data() + at, n);
      at += n;
      return true;
    };
  }
};

// A reply is a status byte, the page record count, the page count, the title length, the title,
// then for each record its number, text length and text.
TEST(PdfWire, ReplyBytes) {
  // Page 3's text "p3\xC3\xA9" is four bytes, so its length word is 4; page 7's empty text still
  // gets a record with length 0.
  std::string expected = std::string(1, '\0') + le32(2) + le32(9) + le32(5) + "Title" + le32(3) + le32(4) +
                         "p3\xC3\xA9" + le32(7) + le32(0);
  EXPECT_EQ(encode_reply(0, "Title", 9, {{3, "p3\xC3\xA9"}, {7, ""}}), expected);
  // Negative statuses both become status byte 1 with no page records, while the title passed in is
  // still written, as the -1 case shows.
  EXPECT_EQ(encode_reply(-2, "", 0, {}), std::string(1, '\1') + le32(0) + le32(0) + le32(0));
  EXPECT_EQ(encode_reply(-1, "t", 0, {}), std::string(1, '\1') + le32(0) + le32(0) + le32(1) + "t");
}

TEST(PdfWire, RequestsUpToTheCap) {
  EXPECT_EQ(encode_request(""), le32(0));
  EXPECT_EQ(encode_request("/a/b.pdf"), le32(8) + "/a/b.pdf");
  EXPECT_EQ(encode_request(std::string(kMaxRequestPathBytes, 'x')).size(), 4 + kMaxRequestPathBytes);
  // A path one byte over the cap yields no bytes at all rather than a shortened frame.
  EXPECT_EQ(encode_request(std::string(kMaxRequestPathBytes + 1, 'x')), "");
  // The flag is ORed into the length word, so the path length still fits in the bits below it.
  EXPECT_EQ(encode_first_page_request("/a/b.pdf"), le32(kFirstPageRequestFlag | 8) + "/a/b.pdf");
  EXPECT_EQ(encode_first_page_request(std::string(kMaxRequestPathBytes + 1, 'x')), "");

  struct Case {
    std::string input;
    RequestRead result;
    std::string path;
  } cases[] = {
      {"", RequestRead::kEnd, ""},
      {"\x05\x00", RequestRead::kEnd, ""},
      {le32(5) + "ab", RequestRead::kEnd, ""},
      {le32(0), RequestRead::kPath, ""},
      {le32(3) + "a/b" + "junk", RequestRead::kPath, "a/b"},
      {le32(kMaxRequestPathBytes) + std::string(kMaxRequestPathBytes, 'p'), RequestRead::kPath,
       std::string(kMaxRequestPathBytes, 'p')},
      {le32(kMaxRequestPathBytes + 1) + std::string(kMaxRequestPathBytes + 1, 'p'), RequestRead::kEnd, ""},
      {le32(0xFFFFFFFF) + "x", RequestRead::kEnd, ""},
      // The first-page flag changes the kind, never the length.
      {le32(kFirstPageRequestFlag | 3) + "a/b" + "junk", RequestRead::kFirstPagePath, "a/b"},
      {le32(kFirstPageRequestFlag) , RequestRead::kFirstPagePath, ""},
      {le32(kFirstPageRequestFlag | 5) + "ab", RequestRead::kEnd, ""},
      {le32(kFirstPageRequestFlag | (kMaxRequestPathBytes + 1)) + std::string(kMaxRequestPathBytes + 1, 'p'),
       RequestRead::kEnd, ""},
  };
  // Short lengths, short paths and over-cap lengths all give kEnd; bytes after a complete path are
  // left unread.
  for (const Case& c : cases) {
    ByteSource source{c.input};
    std::string path;
    RequestRead r = read_request(source.reader(), path);
    EXPECT_EQ(r, c.result) << c.input.size();
    // After kEnd the path's contents are not part of the contract, so it is checked only for the
    // other results.
    if (r != RequestRead::kEnd) {
      EXPECT_EQ(path, c.path);
    }
  }
}

TEST(PdfWire, ReplyReadRoundTripAndEveryTruncation) {
  const std::vector<PdfPage> pages = {{1, "first page"}, {4, ""}, {5, "last"}};
  const std::string whole = encode_reply(0, "A title", 6, pages);
  // Every prefix from zero bytes up to the whole reply is read once.
  for (size_t cut = 0; cut <= whole.size(); ++cut) {
    ByteSource source{whole.substr(0, cut)};
    Reply reply;
    ReplyRead r = read_reply(source.reader(), reply);
    if (cut == whole.size()) {
      ASSERT_EQ(r, ReplyRead::kComplete);
      EXPECT_EQ(reply.status, kStatusOk);
      EXPECT_EQ(reply.title, "A title");
      EXPECT_EQ(reply.page_count, 6u);
      EXPECT_EQ(reply.pages, pages);
      // A first_cut_page of 0 means no page text was dropped.
      EXPECT_EQ(reply.first_cut_page, 0u);
    } else {
      // A reply cut anywhere, even inside a page record, ends the stream:
      // what follows it can no longer be framed.
      EXPECT_EQ(r, ReplyRead::kStreamEnded) << cut;
      // A failed read leaves neither pages nor title behind, so the caller never sees half a
      // reply.
      EXPECT_TRUE(reply.pages.empty()) << cut;
      EXPECT_TRUE(reply.title.empty()) << cut;
    }
  }
}

TEST(PdfWire, CorruptLengthsCostOnlyTheBytesThatArrive) {
  // Lengths within their caps, over a stream of a few bytes.
  ByteSource title{std::string(1, '\0') + le32(0) + le32(0) + le32(kMaxReplyTitleBytes) + "abc"};
  Reply reply;
  EXPECT_EQ(read_reply(title.reader(), reply), ReplyRead::kStreamEnded);
  ByteSource text{std::string(1, '\0') + le32(kMaxReplyPages) + le32(kMaxReplyPages) + le32(0) + le32(1) +
                  le32(kMaxPageTextBytes) + "abc"};
  EXPECT_EQ(read_reply(text.reader(), reply), ReplyRead::kStreamEnded);
  // Bounds what the announced page count could have reserved before any record arrived.
  EXPECT_LT(reply.pages.capacity(), 5000u);
}

// Every length is judged before a byte of what it announces is read.
TEST(PdfWire, RepliesOverTheirCapsOrOutOfOrderAreRefused) {
  // A PDF of 9 pages unless said otherwise.
  auto header = [](uint32_t pages, uint32_t title, uint32_t count = 9) {
    return std::string(1, '\0') + le32(pages) + le32(count) + le32(title);
  };
  auto page = [](uint32_t number, uint32_t length) { return le32(number) + le32(length); };
  const std::string page_at_cap = page(1, kMaxPageTextBytes);
  struct Case {
    const char* what;
    std::string bytes;
    ReplyRead want;
  } cases[] = {
      {"title one over", header(0, kMaxReplyTitleBytes + 1), ReplyRead::kOverCap},
      {"title of 4 GiB", header(0, 0xFFFFFFFF), ReplyRead::kOverCap},
      {"pages one over", header(kMaxReplyPages + 1, 0, kMaxReplyPages + 1), ReplyRead::kOverCap},
      {"page count one over", header(0, 0, kMaxReplyPages + 1), ReplyRead::kOverCap},
      {"more page records than pages", header(3, 0, 2) + page(1, 0) + page(2, 0) + page(3, 0),
       ReplyRead::kBadPageNumber},
      {"page number over the page count", header(1, 0) + page(10, 1) + "x", ReplyRead::kBadPageNumber},
      {"page number at the page count", header(1, 0) + page(9, 1) + "x", ReplyRead::kComplete},
      {"page text one over", header(1, 0) + page(1, kMaxPageTextBytes + 1), ReplyRead::kOverCap},
      {"page text of 4 GiB", header(2, 0) + page(1, 2) + "ab" + page(2, 0xFFFFFFFF), ReplyRead::kOverCap},
      {"page number 0", header(1, 0) + page(0, 1) + "x", ReplyRead::kBadPageNumber},
      {"page numbers repeat", header(2, 0) + page(3, 1) + "x" + page(3, 1) + "y", ReplyRead::kBadPageNumber},
      {"page numbers fall", header(2, 0) + page(3, 1) + "x" + page(2, 1) + "y", ReplyRead::kBadPageNumber},
      {"page text at its cap, cut short", header(1, 0) + page_at_cap + "abc", ReplyRead::kStreamEnded},
      {"gaps are fine", header(2, 1) + "t" + page(2, 1) + "x" + page(9, 0), ReplyRead::kComplete},
  };
  for (const Case& c : cases) {
    ByteSource source{c.bytes};
    Reply reply;
    EXPECT_EQ(read_reply(source.reader(), reply), c.want) << c.what;
    // Every refusal also leaves the page list empty.
    if (c.want != ReplyRead::kComplete) {
      EXPECT_TRUE(reply.pages.empty()) << c.what;
    }
  }
  // The title and texts together, against a total cap of 10 bytes.
  const ReplyCaps small{.title_bytes = 8, .pages = 4, .page_text_bytes = 6, .text_bytes = 10};
  struct SmallCase {
    std::string bytes;
    ReplyRead want;
  } small_cases[] = {
      {header(2, 4, 4) + "tttt" + page(1, 6) + "aaaaaa" + page(2, 0), ReplyRead::kComplete},
      {header(2, 4, 4) + "tttt" + page(1, 6) + "aaaaaa" + page(2, 1) + "b", ReplyRead::kOverCap},
      {header(3, 0, 4) + page(1, 5) + "aaaaa" + page(2, 5) + "bbbbb" + page(3, 1) + "c", ReplyRead::kOverCap},
      {header(5, 0, 5), ReplyRead::kOverCap},
      {header(0, 0, 5), ReplyRead::kOverCap},
      {header(1, 9, 4), ReplyRead::kOverCap},
      {header(1, 0, 4) + page(1, 7), ReplyRead::kOverCap},
  };
  for (const SmallCase& c : small_cases) {
    ByteSource source{c.bytes};
    Reply reply;
    EXPECT_EQ(read_reply(source.reader(), reply, small), c.want) << c.bytes.size();
  }
}

// Text past the parent's budget is read and dropped: the reply stays in
// step, the page that crosses the budget keeps whole characters, and the
// pages after it are gone.
TEST(PdfWire, TextPastTheKeptBudgetIsDroppedInStep) {
  // The page texts total 14 bytes (4 + 0 + 6 + 4 + 0), since the accented character takes two
  // bytes.
  const std::vector<PdfPage> pages = {{1, "aaaa"}, {2, ""}, {3, "bb\xC3\xA9" "cc"}, {5, "dddd"}, {6, ""}};
  const std::string one = encode_reply(0, "T", 6, pages);
  struct Case {
    uint64_t budget;
    std::vector<PdfPage> kept;
    uint32_t first_cut;
  } cases[] = {
      {UINT64_MAX, pages, 0},
      {14, pages, 0},
      {13, {{1, "aaaa"}, {2, ""}, {3, "bb\xC3\xA9" "cc"}, {5, "ddd"}}, 5},
      {7, {{1, "aaaa"}, {2, ""}, {3, "bb"}}, 3},  // not half of the two-byte character
      {8, {{1, "aaaa"}, {2, ""}, {3, "bb\xC3\xA9"}}, 3},
      {4, {{1, "aaaa"}, {2, ""}}, 3},
      {0, {}, 1},
  };
  for (const Case& c : cases) {
    // Two copies sit back to back, so the second read proves the first consumed exactly one reply.
    ByteSource source{one + one};
    ReplyCaps caps;
    caps.kept_text_bytes = c.budget;
    Reply reply;
    ASSERT_EQ(read_reply(source.reader(), reply, caps), ReplyRead::kComplete) << c.budget;
    EXPECT_EQ(reply.pages, c.kept) << c.budget;
    EXPECT_EQ(reply.first_cut_page, c.first_cut) << c.budget;
    // The page count comes from the header and is kept whatever text is dropped.
    EXPECT_EQ(reply.page_count, 6u);
    ASSERT_EQ(read_reply(source.reader(), reply), ReplyRead::kComplete) << c.budget << ": the next reply in step";
    EXPECT_EQ(reply.pages, pages);
  }
}

// The cases show that only a leading decimal integer of 0 or less keeps the priority; trailing
// characters are ignored, so "0x5" reads as 0, while unset, empty, non-numeric or out-of-range
// values all lower it.
TEST(WorkerPriority, IndexNiceValues) {
  struct Case {
    const char* value;
    bool lowers;
  } cases[] = {
      {nullptr, true}, {"2", true},  {"abc", true}, {"", true},     {"99999999999", true}, {"-99999999999", true},
      {" +3x", true},  {"0", false}, {"-5", false}, {"0x5", false}, {"  -0", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(velq::worker_lowers_priority(c.value), c.lowers) << (c.value ? c.value : "<unset>");
}

}  // namespace
