/*
 * Tests the store-and-read cycle of TextCodec. compress chooses raw or zstd for a page and reports
 * the choice through its codec out-parameter. decompress needs that codec and the original byte
 * count to rebuild the text. The tests cover the choice rule, round trips of small and very large
 * texts, and damaged input, which must read as the empty string with one line on standard error.
 */
#include "textindex/text_codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

namespace {

// Fixed seeds give the same random pages on every run, so a failing case repeats.
std::string randomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// The codec written by compressText and the original length are the only facts decompress receives
// about the stored bytes.
std::string roundTrip(const std::string& text, uint8_t& codec) {
  const std::string stored = TextCodec::compressText(text, codec);
  return TextCodec::decompress(stored.data(), stored.size(), codec,
                               static_cast<uint32_t>(text.size()));
}

TEST(TextCodec, ChoosesRawOrZstd) {
  struct Case {
    const char* name;
    std::string text;
    uint8_t codec;
  };
  // The cases mark out the rule. Below 256 bytes a text stays raw even when it is one repeated
  // letter. From 256 bytes it is compressed, but random bytes that zstd cannot shrink stay raw.
  const Case cases[] = {
      {"empty", "", TextCodec::kRaw},
      {"255 bytes", std::string(255, 'a'), TextCodec::kRaw},
      {"256 bytes", std::string(256, 'a'), TextCodec::kZstd},
      {"300 random bytes", randomBytes(300, 1), TextCodec::kRaw},
      {"64 KiB random", randomBytes(65536, 2), TextCodec::kRaw},
      {"English", [] {
         std::string s;
         while (s.size() < 3000) s += "the quick brown fox jumps over the lazy dog; ";
         return s;
       }(), TextCodec::kZstd},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // 77 is neither expected codec, so the check below fails if compress leaves the value unset.
    uint8_t codec = 77;
    const std::vector<uint8_t> stored = TextCodec::compress(c.text.data(), c.text.size(), codec);
    EXPECT_EQ(codec, c.codec);
    if (codec == TextCodec::kRaw) {
      EXPECT_EQ(std::string(stored.begin(), stored.end()), c.text);
    } else {
      // zstd is only worth choosing when it saves bytes.
      EXPECT_LT(stored.size(), c.text.size());
    }
    EXPECT_EQ(roundTrip(c.text, codec), c.text);
  }
}

TEST(TextCodec, LargeTextsRoundTrip) {
  // Above the size at which decoding switches to streaming.
  std::string text;
  std::mt19937 rng(5);
  while (text.size() < 9 * 1024 * 1024) text += "page " + std::to_string(rng() % 1000) + " ";
  uint8_t codec = 0;
  EXPECT_EQ(roundTrip(text, codec), text);
  // A 9 MiB text of repeated small words must be compressed.
  EXPECT_EQ(codec, TextCodec::kZstd);
}

// A damaged compressed page reads as the empty text with one line on
// standard error, never as its compressed bytes.
TEST(TextCodec, DamagedPagesReadAsEmptyText) {
  std::string text;
  while (text.size() < 3000) text += "lorem ipsum dolor sit amet ";
  uint8_t codec = 0;
  const std::string frame = TextCodec::compressText(text, codec);
  ASSERT_EQ(codec, TextCodec::kZstd);
  const uint32_t raw = static_cast<uint32_t>(text.size());

  std::string bigText;
  while (bigText.size() < 9 * 1024 * 1024) bigText += "zz " + std::to_string(bigText.size() % 977);
  const std::string bigFrame = TextCodec::compressText(bigText, codec);
  const uint32_t bigRaw = static_cast<uint32_t>(bigText.size());

  // Frames carry no checksum: damage is detected where zstd's structure
  // breaks (magic number, headers, sizes), not in literal bytes.
  std::string badMagic = frame;
  badMagic[0] = static_cast<char>(badMagic[0] ^ 0x01);
  struct Case {
    const char* name;
    std::string stored;
    uint8_t codec;
    uint32_t rawSize;
  };
  const Case cases[] = {
      {"cut frame", frame.substr(0, frame.size() - 5), TextCodec::kZstd, raw},
      {"bad magic number", badMagic, TextCodec::kZstd, raw},
      {"not a frame", "plain text that was never compressed", TextCodec::kZstd, 36},
      {"raw size too small", frame, TextCodec::kZstd, raw - 1},
      {"raw size too large", frame, TextCodec::kZstd, raw + 1},
      {"raw size 4 GiB", frame, TextCodec::kZstd, 0xFFFFFFFFu},
      {"unknown codec", frame, 2, raw},
      {"two frames", frame + frame, TextCodec::kZstd, raw},
      {"big frame cut", bigFrame.substr(0, bigFrame.size() / 2), TextCodec::kZstd, bigRaw},
      {"big frame, trailing bytes", bigFrame + "x", TextCodec::kZstd, bigRaw},
  };
  // Capturing around the single call keeps other output out of the line count. Every case must
  // give empty text and exactly one line that mentions damage.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStderr();
    const std::string out = TextCodec::decompress(c.stored.data(), c.stored.size(), c.codec, c.rawSize);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, "");
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_NE(log.find("damaged"), std::string::npos);
  }

  // Raw pages and empty inputs come back as they are.
  EXPECT_EQ(TextCodec::decompress("abc", 3, TextCodec::kRaw, 3), "abc");
  // An empty zstd input that claims a raw size of 10 still reads as empty text.
  EXPECT_EQ(TextCodec::decompress("", 0, TextCodec::kZstd, 10), "");
}

}  // namespace
