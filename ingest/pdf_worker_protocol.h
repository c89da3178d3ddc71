#pragma once
// The pipe protocol between the service (parent) and its PDF worker children
// ("velquarin-agent --pdf-worker"), for both sides.
//
// All integers are unsigned 32-bit little-endian. There is no magic number,
// version, padding, checksum or terminator: frames follow each other.
//
// Request, parent to worker (the worker's standard input), one per PDF:
//   u32 L        length of the path in bytes, at most kMaxRequestPathBytes
//   L bytes      the path, UTF-8, no terminator
// A longer L, end of input or a short read ends the worker with exit code 0.
//
// First-page request, parent to worker: the same frame with
// kFirstPageRequestFlag set in L (the low 31 bits are the path length).
// The worker answers with the reply below holding no title and at most one
// page record: the first page of the PDF that has text, with its number,
// and that number as C.
// A file over the attachment size bound (kMaxAttachmentPdfBytes) is not
// read: the reply has no page.
//
// Reply, worker to parent (the worker's protocol descriptor, which is its
// original standard output), one per request, in request order:
//   u8  status   0 when the parse succeeded, 1 otherwise
//   u32 P        number of page records
//   u32 C        the PDF's own page count (every page, kept or cut); 0 when
//                the parse failed
//   u32 T        title length in bytes
//   T bytes      the title, UTF-8
//   P page records, in page order:
//     u32 page number: the page's own 1-based number in the PDF (pages of a
//                      cut references section leave gaps)
//     u32 N        text length in bytes
//     N bytes      the page text, UTF-8
// A failed parse answers with what it found, normally P = 0, C = 0 and T = 0. Each
// reply is written whole, with one write sequence, so a parent reader never
// waits for more than the reply in front of it.
//
// The parent trusts no length: a title over kMaxReplyTitleBytes, more than
// kMaxReplyPages pages (in P or in C), a page text over kMaxPageTextBytes,
// title and texts summing to more than kMaxReplyTextBytes, P over C, or page
// numbers that are 0, not rising or over C end that worker, as a short read
// does: after any of them the stream can no longer be trusted to be in step.
// Page text past the parent's own budget for one file (ReplyCaps::
// kept_text_bytes) is read and dropped: the reply stays in step.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ingest/pdf_text.h"

namespace velq::pdf_wire {

constexpr uint32_t kMaxRequestPathBytes = 64 * 1024;
constexpr uint32_t kFirstPageRequestFlag = uint32_t{1} << 31;
constexpr uint32_t kMaxReplyTitleBytes = 64 * 1024;
constexpr uint32_t kMaxReplyPages = 100000;
constexpr uint32_t kMaxPageTextBytes = uint32_t{256} << 20;
constexpr uint64_t kMaxReplyTextBytes = uint64_t{1} << 30;
constexpr size_t kReplyHeaderBytes = 13;
constexpr size_t kPageRecordHeaderBytes = 8;
constexpr uint8_t kStatusOk = 0;
constexpr uint8_t kStatusFailed = 1;

void put_u32(std::string& out, uint32_t value);
uint32_t get_u32(const unsigned char* bytes);

// The request frame for path; a path longer than kMaxRequestPathBytes cannot
// be sent and gives an empty string.
std::string encode_request(std::string_view path);
// The first-page request frame for path; empty as encode_request.
std::string encode_first_page_request(std::string_view path);

// The whole reply to a request whose parse returned parse_result, for a PDF
// of page_count pages. A title or page text too long for a length field turns
// the reply into a bare failure.
std::string encode_reply(int parse_result, std::string_view title, uint32_t page_count,
                         const std::vector<PdfPage>& pages);

// Reads exactly n bytes into buf; false on end of input or error before n.
using ReadExact = std::function<bool(void* buf, size_t n)>;

enum class RequestRead { kPath, kFirstPagePath, kEnd };
// Worker side: the next request's path (kPath for a parse, kFirstPagePath
// for a first-page request), or kEnd (end of input, a short read, or a
// length over the cap).
RequestRead read_request(const ReadExact& read, std::string& path);

struct Reply {
  uint8_t status = kStatusFailed;
  uint32_t page_count = 0;  // the PDF's own page count
  std::string title;
  std::vector<PdfPage> pages;
  // The first page whose text was cut or dropped to keep within
  // ReplyCaps::kept_text_bytes; 0 when none was.
  uint32_t first_cut_page = 0;
};

enum class ReplyRead {
  kComplete,     // reply holds the whole reply
  kStreamEnded,  // a read came up short (end, error or deadline)
  kOverCap,      // a length or count above its cap
  kBadPageNumber,  // a page number of 0, not above the one before, or over the page count
};
// The limits a parent holds a reply to; tests use smaller ones.
struct ReplyCaps {
  uint32_t title_bytes = kMaxReplyTitleBytes;
  uint32_t pages = kMaxReplyPages;  // in P and in C
  // Page records (P) alone: a first-page reply holds one, of a PDF of any
  // page count.
  uint32_t records = kMaxReplyPages;
  uint32_t page_text_bytes = kMaxPageTextBytes;
  uint64_t text_bytes = kMaxReplyTextBytes;
  // Page text kept from one reply (PageTextBudget): the rest is read and
  // dropped, so that it never sits in the parent's memory.
  uint64_t kept_text_bytes = UINT64_MAX;
};

// Parent side: reads one reply. Lengths from the child are checked against
// their caps before anything is read, and size no allocation beyond the
// bytes that actually arrive. Anything but kComplete leaves reply empty and
// the stream out of step: the caller must stop reading from it.
ReplyRead read_reply(const ReadExact& read, Reply& reply, const ReplyCaps& caps = {});

}  // namespace velq::pdf_wire
