#pragma once
// TextCodec: how a page's text is stored, raw or as one zstd frame.
//
// Texts of 256 bytes and more are compressed at zstd level 3, and the frame is
// kept only when it is strictly smaller than the text. Each thread keeps one
// compression and one decompression context, so short pages do not pay for
// setting up zstd on every call.
//
// Damage: a compressed page whose frame does not decode, whose frame header
// does not promise exactly rawSize bytes, or that decodes to any other size,
// reads as the empty text, with one line on standard error. It never reads as
// its compressed bytes. An unknown codec is damage too.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace TextCodec {

inline constexpr uint8_t kRaw = 0;
inline constexpr uint8_t kZstd = 1;
// Texts shorter than this are stored raw without trying zstd.
inline constexpr uint64_t kMinCompressedSize = 256;
inline constexpr int kZstdLevel = 3;

// Returns the bytes to store and sets codec to kRaw or kZstd. A zstd error
// stores the text raw.
std::vector<uint8_t> compress(const void* data, uint64_t size, uint8_t& codec);

// The same, returning the stored bytes as a string (a page's stored text).
std::string compressText(std::string_view text, uint8_t& codec);

// The text that stored bytes stand for. kRaw, or an empty input, returns the
// bytes unchanged; kZstd decodes the frame into exactly rawSize bytes.
std::string decompress(const void* data, uint64_t size, uint8_t codec, uint32_t rawSize);

}  // namespace TextCodec
