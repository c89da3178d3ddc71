/*
 * Stores a page's text either raw or as one zstd frame, and restores it. Compression and
 * decompression each use one zstd context per thread. compress and compressText fall back to kRaw
 * whenever zstd fails or its frame is not strictly smaller than the text. decompress first checks
 * that the frame header promises exactly rawSize bytes. It then decodes straight into a buffer of
 * that size, or through a streaming loop for large sizes; every failure yields empty text after
 * one line from damaged().
 */
#include "textindex/text_codec.h"

#include <zstd.h>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace TextCodec {
namespace {

struct CCtxFree {
  void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
};
struct DCtxFree {
  void operator()(ZSTD_DCtx* d) const { ZSTD_freeDCtx(d); }
};

ZSTD_CCtx* threadCCtx() {
  // Created on a thread's first call and freed when the thread exits; creation can fail and yield
  // null, which every caller checks.
  thread_local std::unique_ptr<ZSTD_CCtx, CCtxFree> ctx(ZSTD_createCCtx());
  return ctx.get();
}

ZSTD_DCtx* threadDCtx() {
  thread_local std::unique_ptr<ZSTD_DCtx, DCtxFree> ctx(ZSTD_createDCtx());
  return ctx.get();
}

// Above this many bytes a damaged frame header could make the text's
// allocation large, so the frame is decoded in a streaming loop whose buffer
// grows only as zstd really produces output.
constexpr uint64_t kDirectDecodeLimit = 8 * 1024 * 1024;

std::string damaged(const char* what, uint64_t size, uint32_t rawSize) {
  std::fprintf(stderr, "textindex: damaged stored page (%s; %llu stored bytes, %u raw bytes) read as empty text\n",
               what, static_cast<unsigned long long>(size), rawSize);
  return {};
}

bool decodeDirect(ZSTD_DCtx* dctx, const void* data, uint64_t size, std::string& out) {
  // Succeeds only when the frame fills out exactly, so the caller must size out to rawSize
  // beforehand.
  const size_t produced = ZSTD_decompressDCtx(dctx, out.data(), out.size(), data, size);
  return !ZSTD_isError(produced) && produced == out.size();
}

bool decodeStreaming(ZSTD_DCtx* dctx, const void* data, uint64_t size, uint32_t rawSize,
                     std::string& out) {
  // Clears any state left in this thread's reused context by an earlier decode, for example one
  // that stopped on an error.
  ZSTD_DCtx_reset(dctx, ZSTD_reset_session_only);
  // The buffer starts at the direct-decode limit and doubles, capped at rawSize + 1. For rawSize
  // 20 MiB it goes 8 MiB, then 16 MiB, then 20 MiB + 1.
  out.resize(kDirectDecodeLimit);
  ZSTD_inBuffer in{data, size, 0};
  size_t produced = 0;
  while (true) {
    ZSTD_outBuffer ob{out.data(), out.size(), produced};
    const size_t rc = ZSTD_decompressStream(dctx, &ob, &in);
    if (ZSTD_isError(rc)) return false;
    produced = ob.pos;
    if (rc == 0) {
      if (in.pos != in.size) return false;  // bytes after the frame
      break;
    }
    if (produced > rawSize) return false;
    if (ob.pos == ob.size) {
      // A full buffer already at rawSize + 1 means the frame produces more than rawSize bytes.
      if (out.size() >= rawSize + uint64_t{1}) return false;
      out.resize(std::min<uint64_t>(out.size() * 2, rawSize + uint64_t{1}));
    } else if (in.pos == in.size) {
      // zstd wants more input, has room for output, and none is left.
      return false;  // frame cut short
    }
  }
  if (produced != rawSize) return false;
  out.resize(produced);
  return true;
}

}  // namespace

std::vector<uint8_t> compress(const void* data, uint64_t size, uint8_t& codec) {
  codec = kRaw;
  const auto* bytes = static_cast<const uint8_t*>(data);
  auto raw = [&] { return std::vector<uint8_t>(bytes, bytes + size); };
  if (size < kMinCompressedSize) return raw();
  ZSTD_CCtx* cctx = threadCCtx();
  if (cctx == nullptr) return raw();
  std::vector<uint8_t> frame(ZSTD_compressBound(size));
  const size_t n = ZSTD_compressCCtx(cctx, frame.data(), frame.size(), data, size, kZstdLevel);
  // A frame of n >= size saves nothing, so the text is stored raw.
  if (ZSTD_isError(n) || n >= size) return raw();
  frame.resize(n);
  frame.shrink_to_fit();
  codec = kZstd;
  return frame;
}

std::string compressText(std::string_view text, uint8_t& codec) {
  // Every page passes here: a page-sized frame goes through a buffer the
  // thread keeps, straight into the one string that is stored.
  constexpr uint64_t kKeptFrameBytes = uint64_t{1} << 20;
  const uint64_t bound = ZSTD_compressBound(text.size());
  ZSTD_CCtx* cctx = text.size() < kMinCompressedSize ? nullptr : threadCCtx();
  // Short texts, a missing context, or a bound above 1 MiB take the general path, which allocates
  // its own vector.
  if (cctx == nullptr || bound > kKeptFrameBytes) {
    const std::vector<uint8_t> stored = compress(text.data(), text.size(), codec);
    return std::string(stored.begin(), stored.end());
  }
  // Grows to the largest bound seen on this thread, at most 1 MiB, and is reused by later calls.
  thread_local std::vector<char> frame;
  if (frame.size() < bound) frame.resize(bound);
  const size_t n = ZSTD_compressCCtx(cctx, frame.data(), bound, text.data(), text.size(), kZstdLevel);
  if (ZSTD_isError(n) || n >= text.size()) {
    codec = kRaw;
    return std::string(text);
  }
  codec = kZstd;
  return std::string(frame.data(), n);
}

std::string decompress(const void* data, uint64_t size, uint8_t codec, uint32_t rawSize) {
  // An empty input returns empty text whatever the codec says.
  if (size == 0 || codec == kRaw) return std::string(static_cast<const char*>(data), size);
  if (codec != kZstd) return damaged("unknown codec", size, rawSize);

  // zstd's "unknown" and "error" results are values above any uint32_t, so they always fail this
  // check.
  const unsigned long long promised = ZSTD_getFrameContentSize(data, size);
  if (promised != rawSize) return damaged("frame header does not match raw size", size, rawSize);
  ZSTD_DCtx* dctx = threadDCtx();
  if (dctx == nullptr) return damaged("no zstd context", size, rawSize);

  std::string text;
  bool ok;
  if (rawSize <= kDirectDecodeLimit) {
    text.resize(rawSize);
    ok = decodeDirect(dctx, data, size, text);
  } else {
    ok = decodeStreaming(dctx, data, size, rawSize, text);
  }
  if (!ok) return damaged("frame does not decode to raw size", size, rawSize);
  return text;
}

}  // namespace TextCodec
