/*
 * Encodes and decodes the request and reply frames of the worker pipe. read_reply checks each
 * header against the caps before reading what it announces, reads text in bounded steps, and lets
 * PageTextBudget decide how much of each page to keep. Text it does not keep is still read and
 * skipped, so the stream stays in step.
 */
#include "ingest/pdf_worker_protocol.h"

#include <algorithm>
#include <limits>

#include "common/text_util.h"
#include "ingest/page_text_budget.h"

namespace velq::pdf_wire {
namespace {

// Reply lengths are u32 fields, so a title, page text or page list longer than this cannot be
// framed.
constexpr uint64_t kMaxField = std::numeric_limits<uint32_t>::max();

// Reads n bytes into out in bounded steps, so that a corrupt length costs
// memory only for bytes that really arrive.
bool read_text(const ReadExact& read, uint32_t n, std::string& out) {
  // With 1 MiB steps, a claimed length of 4 GiB followed by 10 bytes allocates at most 1 MiB
  // before the short read fails.
  constexpr size_t kStep = size_t{1} << 20;
  out.clear();
  size_t done = 0;
  while (done < n) {
    size_t step = std::min<size_t>(kStep, n - done);
    out.resize(done + step);
    if (!read(out.data() + done, step)) return false;
    done += step;
  }
  return true;
}

// Reads and forgets n bytes.
bool skip_text(const ReadExact& read, uint64_t n) {
  char scratch[64 * 1024];
  while (n > 0) {
    const size_t step = static_cast<size_t>(std::min<uint64_t>(sizeof scratch, n));
    if (!read(scratch, step)) return false;
    n -= step;
  }
  return true;
}

}  // namespace

void put_u32(std::string& out, uint32_t value) {
  // Little-endian: 0x01020304 is written as the bytes 04 03 02 01.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

uint32_t get_u32(const unsigned char* bytes) {
  return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24;
}

std::string encode_request(std::string_view path) {
  // The empty result is how callers tell that the path is too long: a real frame always has at
  // least its 4 length bytes.
  if (path.size() > kMaxRequestPathBytes) return {};
  std::string out;
  put_u32(out, static_cast<uint32_t>(path.size()));
  out.append(path);
  return out;
}

std::string encode_reply(int parse_result, std::string_view title, uint32_t page_count,
                         const std::vector<PdfPage>& pages) {
  bool fits = title.size() <= kMaxField && pages.size() <= kMaxField;
  size_t total = kReplyHeaderBytes + title.size();
  for (const PdfPage& page : pages) {
    fits = fits && page.text.size() <= kMaxField;
    total += kPageRecordHeaderBytes + page.text.size();
  }
  std::string out;
  // The bare failure is a full 13-byte header with P, C and T all 0, so the parent still reads
  // exactly one reply.
  if (!fits) {
    out.push_back(static_cast<char>(kStatusFailed));
    put_u32(out, 0);
    put_u32(out, 0);
    put_u32(out, 0);
    return out;
  }
  out.reserve(total);
  out.push_back(static_cast<char>(parse_result == 0 ? kStatusOk : kStatusFailed));
  put_u32(out, static_cast<uint32_t>(pages.size()));
  put_u32(out, page_count);
  put_u32(out, static_cast<uint32_t>(title.size()));
  out.append(title);
  for (const PdfPage& page : pages) {
    put_u32(out, page.number);
    put_u32(out, static_cast<uint32_t>(page.text.size()));
    out.append(page.text);
  }
  return out;
}

std::string encode_first_page_request(std::string_view path) {
  std::string out = encode_request(path);
  // out[3] is the high byte of the little-endian length, and kFirstPageRequestFlag >> 24 is 0x80,
  // which sets bit 31 of the word. The path cap of 64 KiB leaves that bit free.
  if (!out.empty()) out[3] = static_cast<char>(static_cast<unsigned char>(out[3]) | (kFirstPageRequestFlag >> 24));
  return out;
}

RequestRead read_request(const ReadExact& read, std::string& path) {
  unsigned char length[4];
  if (!read(length, sizeof length)) return RequestRead::kEnd;
  const uint32_t word = get_u32(length);
  const bool firstPage = (word & kFirstPageRequestFlag) != 0;
  const uint32_t n = word & ~kFirstPageRequestFlag;
  // The flag is masked off before the cap check, so only the low 31 bits count as the length.
  if (n > kMaxRequestPathBytes) return RequestRead::kEnd;
  path.assign(n, '\0');
  // An empty path needs no read.
  if (n > 0 && !read(path.data(), n)) return RequestRead::kEnd;
  return firstPage ? RequestRead::kFirstPagePath : RequestRead::kPath;
}

ReplyRead read_reply(const ReadExact& read, Reply& reply, const ReplyCaps& caps) {
  reply = Reply{};
  // Every failure clears reply, so a caller never sees a partly read reply.
  auto fail = [&](ReplyRead why) {
    reply = Reply{};
    return why;
  };
  unsigned char header[kReplyHeaderBytes];
  if (!read(header, sizeof header)) return fail(ReplyRead::kStreamEnded);
  reply.status = header[0];
  const uint32_t page_count = get_u32(header + 1);
  reply.page_count = get_u32(header + 5);
  const uint32_t title_bytes = get_u32(header + 9);
  // These checks come before any body byte is read or allocated. P is held to both pages and
  // records, and C to pages.
  if (page_count > caps.pages || page_count > caps.records || reply.page_count > caps.pages ||
      title_bytes > caps.title_bytes)
    return fail(ReplyRead::kOverCap);
  // More records than the PDF has pages can only come from a broken stream.
  if (page_count > reply.page_count) return fail(ReplyRead::kBadPageNumber);
  if (!read_text(read, title_bytes, reply.title)) return fail(ReplyRead::kStreamEnded);
  uint64_t text_bytes = title_bytes;
  // The reservation is capped at 4096, so a large P costs memory only as records arrive.
  reply.pages.reserve(std::min<uint32_t>(page_count, 4096));
  PageTextBudget budget(caps.kept_text_bytes);
  uint32_t last_number = 0;
  for (uint32_t i = 0; i < page_count; ++i) {
    unsigned char record[kPageRecordHeaderBytes];
    if (!read(record, sizeof record)) return fail(ReplyRead::kStreamEnded);
    PdfPage page;
    page.number = get_u32(record);
    const uint32_t length = get_u32(record + 4);
    // Page numbers must run strictly upward from 1 to C. Gaps are allowed, but repeats are not.
    if (page.number == 0 || page.number <= last_number || page.number > reply.page_count)
      return fail(ReplyRead::kBadPageNumber);
    last_number = page.number;
    // text_bytes is 64-bit and sums the title and each page length, so the sum cannot wrap before
    // it is compared.
    text_bytes += length;
    if (length > caps.page_text_bytes || text_bytes > caps.text_bytes) return fail(ReplyRead::kOverCap);
    const PageTextBudget::Share share = budget.take(page.number, length);
    // A cut page is read one byte past its share: that byte tells whether
    // the cut falls inside a character.
    const uint32_t wanted = share.page_kept ? static_cast<uint32_t>(std::min<uint64_t>(length, share.bytes + 1)) : 0;
    if (!read_text(read, wanted, page.text) || !skip_text(read, length - wanted)) return fail(ReplyRead::kStreamEnded);
    // Dropped pages are consumed from the stream but never added, so reply.pages may stop early.
    if (!share.page_kept) continue;
    if (share.bytes < length) page.text.resize(utf8_cut_length(page.text, share.bytes));
    reply.pages.push_back(std::move(page));
  }
  reply.first_cut_page = budget.first_cut_page();
  return ReplyRead::kComplete;
}

}  // namespace velq::pdf_wire
