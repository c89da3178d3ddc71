#include "ingest/pdf_worker_protocol.h"

#include <gtest/gtest.h>

#include <cstring>

#include "ingest/pdf_worker.h"

namespace {

using namespace velq::pdf_wire;
using velq::PdfPage;

std::string le32(uint32_t v) {
  return std::string{char(v & 0xFF), char(v >> 8 & 0xFF), char(v >> 16 & 0xFF), char(v >> 24)};
}

// Serves reads from a fixed byte string, as a pipe that then ends.
struct ByteSource {
  std::string bytes;
  size_t at = 0;
  ReadExact reader() {
    return [this](void* buf, size_t n) {
      if (bytes.size() - at < n) {
        at = bytes.size();
        return false;
      }
      std::memcpy(buf, bytes.data() + at, n);
      at += n;
      return true;
    };
  }
};

TEST(PdfWire, ReplyBytes) {
  std::string expected =
      std::string(1, '\0') + le32(2) + le32(5) + "Title" + le32(3) + le32(4) + "p3\xC3\xA9" + le32(7) + le32(0);
  EXPECT_EQ(encode_reply(0, "Title", {{3, "p3\xC3\xA9"}, {7, ""}}), expected);
  EXPECT_EQ(encode_reply(-2, "", {}), std::string(1, '\1') + le32(0) + le32(0));
  EXPECT_EQ(encode_reply(-1, "t", {}), std::string(1, '\1') + le32(0) + le32(1) + "t");
}

TEST(PdfWire, RequestsUpToTheCap) {
  EXPECT_EQ(encode_request(""), le32(0));
  EXPECT_EQ(encode_request("/a/b.pdf"), le32(8) + "/a/b.pdf");
  EXPECT_EQ(encode_request(std::string(kMaxRequestPathBytes, 'x')).size(), 4 + kMaxRequestPathBytes);
  EXPECT_EQ(encode_request(std::string(kMaxRequestPathBytes + 1, 'x')), "");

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
  };
  for (const Case& c : cases) {
    ByteSource source{c.input};
    std::string path;
    RequestRead r = read_request(source.reader(), path);
    EXPECT_EQ(r, c.result) << c.input.size();
    if (r == RequestRead::kPath) {
      EXPECT_EQ(path, c.path);
    }
  }
}

TEST(PdfWire, ReplyReadRoundTripAndEveryTruncation) {
  const std::vector<PdfPage> pages = {{1, "first page"}, {4, ""}, {5, "last"}};
  const std::string whole = encode_reply(0, "A title", pages);
  const size_t title_end = kReplyHeaderBytes + 7;
  for (size_t cut = 0; cut <= whole.size(); ++cut) {
    ByteSource source{whole.substr(0, cut)};
    Reply reply;
    ReplyRead r = read_reply(source.reader(), reply);
    if (cut == whole.size()) {
      ASSERT_EQ(r, ReplyRead::kComplete);
      EXPECT_EQ(reply.status, kStatusOk);
      EXPECT_EQ(reply.title, "A title");
      EXPECT_EQ(reply.pages, pages);
    } else if (cut < title_end) {
      EXPECT_EQ(r, ReplyRead::kStreamEnded) << cut;
    } else {
      EXPECT_EQ(r, ReplyRead::kPagesAbandoned) << cut;
      EXPECT_TRUE(reply.pages.empty()) << cut;
    }
  }
}

TEST(PdfWire, CorruptLengthsCostOnlyTheBytesThatArrive) {
  // Claims of 4 GiB titles, texts and page counts over a stream of a few bytes.
  ByteSource title{std::string(1, '\0') + le32(0) + le32(0xFFFFFFFF) + "abc"};
  Reply reply;
  EXPECT_EQ(read_reply(title.reader(), reply), ReplyRead::kStreamEnded);
  ByteSource text{std::string(1, '\0') + le32(0xFFFFFFFF) + le32(0) + le32(1) + le32(0xFFFFFFFF) + "abc"};
  EXPECT_EQ(read_reply(text.reader(), reply), ReplyRead::kPagesAbandoned);
  EXPECT_LT(reply.pages.capacity(), 5000u);
}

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
