/*
 * Replays and appends a table's rows file. replay_rows reads the header and then each framed
 * record through a buffered ChunkReader, checks both CRCs and hands each payload to the caller's
 * callback. It reports where the last whole record ends, so a torn tail can be cut. RowAppender is
 * then opened at exactly that size and appends whole records, undoing a failed write by
 * truncation.
 */
#include "vectorengine/kvorn/row_log.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/append_file.h"
#include "platform/fd_io.h"
#include "platform/regular_file.h"
#include "vectorengine/kvorn/byte_codec.h"
#include "vectorengine/kvorn/crc32.h"
#include "vectorengine/kvorn/table_format.h"

namespace kvorn {
namespace {

// Buffered sequential reads of an open file of known size.
class ChunkReader {
 public:
  // The buffer starts at 8 MiB and grows when a single peek asks for more.
  ChunkReader(int fd, uint64_t size) : fd_(fd), size_(size), buffer_(8u << 20) {}

  uint64_t offset() const { return offset_; }
  uint64_t left() const { return size_ - offset_; }
  int error() const { return error_; }

  // The next n bytes (n <= left()), valid until the next call; empty data
  // and error() set when the read fails.
  std::string_view peek(size_t n) {
    // A peek served from the buffer costs no read. Otherwise fill compacts the buffer and reads
    // until n bytes are there.
    if (end_ - begin_ < n) fill(n);
    // error_ is never cleared, so after one failed read every later peek returns empty data.
    if (error_) return {};
    return std::string_view(buffer_.data() + begin_, n);
  }
  // Only moves forward within bytes a previous peek made available, so n must not exceed the last
  // peek's size.
  void skip(size_t n) {
    begin_ += n;
    offset_ += n;
  }

 private:
  void fill(size_t n) {
    // Moves the unread bytes to the front so that the read can fill the rest of the buffer. A read
    // may bring in more than n bytes, which later peeks then use.
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
    if (buffer_.size() < n) buffer_.resize(n);
    while (end_ < n) {
      const long got = velq::platform::read_fd(fd_, buffer_.data() + end_, buffer_.size() - end_);
      if (got <= 0) {
        // The size was taken at open: a file that shrinks meanwhile is as
        // unreadable as a failed read.
        error_ = got < 0 ? errno : EIO;
        return;
      }
      end_ += static_cast<size_t>(got);
    }
  }

  int fd_;
  uint64_t size_;
  uint64_t offset_ = 0;
  std::vector<char> buffer_;
  size_t begin_ = 0;
  size_t end_ = 0;
  int error_ = 0;
};

// True when the rest of the file holds only zero bytes (a tail the file
// system extended but never wrote).
bool rest_is_zero(ChunkReader& in) {
  // Steps of at most 1 MiB stay within the buffer, so no single peek grows it.
  while (in.left() > 0) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(in.left(), 1u << 20));
    const std::string_view bytes = in.peek(n);
    // On a read error it returns false with the error still set; the caller checks in.error() to
    // tell that case from nonzero bytes.
    if (in.error()) return false;
    for (char c : bytes)
      if (c != 0) return false;
    in.skip(n);
  }
  return true;
}

}  // namespace

// Refuses the whole file on damage rather than skipping a record. Only a tail that is short, or a
// zero tail after a bad length CRC, counts as torn and ends the replay successfully.
ReplayOutcome replay_rows(const std::string& path, uint32_t dimension, uint32_t schema_crc,
                          const std::function<bool(std::string_view payload, std::string& why)>& on_record) {
  ReplayOutcome out;
  velq::platform::RegularFile file = velq::platform::open_regular_file(path);
  if (!file.ok()) {
    out.why = "cannot open " + path + ": " + std::strerror(file.error);
    return out;
  }
  out.file_size = file.size;
  ChunkReader in(file.fd.get(), file.size);
  auto read_failed = [&] {
    out.why = "cannot read " + path + ": " + std::strerror(in.error());
    return out;
  };
  // Checked before peeking, since a peek longer than what is left would fail as a read error
  // rather than as a short file.
  if (in.left() < kRowsHeaderBytes) {
    out.why = path + " is shorter than its header";
    return out;
  }
  const std::string_view header = in.peek(kRowsHeaderBytes);
  if (in.error()) return read_failed();
  if (!check_rows_header(header, dimension, schema_crc, out.why)) return out;
  in.skip(kRowsHeaderBytes);

  for (;;) {
    const uint64_t start = in.offset();
    // Updated before each record is tried, so on any break good_end is the end of the last record
    // that was taken in full.
    out.good_end = start;
    if (in.left() == 0) break;
    // A header that is not there in full counts as a torn write, not as damage.
    if (in.left() < kRecordHeaderBytes) break;  // torn inside the record header
    const std::string_view head = in.peek(kRecordHeaderBytes);
    if (in.error()) return read_failed();
    const uint32_t length = load_u32(head.data());
    // A bad length CRC over a tail that is all zeros is space the file system extended but never
    // wrote, and is treated as torn. Nonzero bytes there mean damage in mid-file.
    if (crc32(head.substr(0, 4)) != load_u32(head.data() + 4)) {
      if (rest_is_zero(in)) break;
      if (in.error()) return read_failed();
      out.why = "the record at byte " + std::to_string(start) + " has a damaged length";
      return out;
    }
    // A length with a valid CRC that is over the limit is refused outright, so a corrupt length
    // cannot make the reader peek a huge record.
    if (length > kMaxRecordBytes) {
      out.why = "the record at byte " + std::to_string(start) + " claims " + std::to_string(length) + " bytes";
      return out;
    }
    const uint64_t whole = uint64_t{kRecordHeaderBytes} + length + kRecordTrailerBytes;
    // A record whose bytes run past the end of the file is torn. For example, a length of 100 with
    // only 50 bytes left ends the replay with good_end at this record's start.
    if (whole > in.left()) break;  // torn inside the payload or its CRC
    const std::string_view record = in.peek(static_cast<size_t>(whole));
    if (in.error()) return read_failed();
    const std::string_view payload = record.substr(kRecordHeaderBytes, length);
    // A record that is present in full but fails its payload CRC is damage, not a torn tail, so
    // the replay fails.
    if (crc32(payload) != load_u32(record.data() + kRecordHeaderBytes + length)) {
      out.why = "the record at byte " + std::to_string(start) + " fails its CRC";
      return out;
    }
    std::string why;
    // The payload view points into the reader's buffer and is valid only during this call, so
    // on_record must copy what it keeps.
    if (!on_record(payload, why)) {
      out.why = "the record at byte " + std::to_string(start) + ": " + why;
      return out;
    }
    ++out.records;
    in.skip(static_cast<size_t>(whole));
  }
  out.ok = true;
  return out;
}

// The size check catches a file that grew or shrank between the replay and this open; appending
// there would break the record boundaries.
int RowAppender::open(const std::string& path, uint64_t expected_size, std::string& why) {
  velq::platform::AppendFile file;
  if (const int error = file.open(path, 0600); error != 0) {
    why = "cannot open " + path + " for appending: " + std::strerror(error);
    return error;
  }
  if (file.size() != expected_size) {
    why = path + " changed while it was opened";
    return EIO;
  }
  // file_ is replaced only after both checks pass, so a failed open leaves any earlier state as it
  // was.
  file_ = std::move(file);
  broken_ = false;
  last_sync_ = std::chrono::steady_clock::now();
  return 0;
}

int RowAppender::append(std::string_view record, std::string& why) {
  // broken_ stays set until a successful open, so a tail that could not be cut is never followed
  // by more records.
  if (!file_.is_open() || broken_) {
    why = "the rows file takes no more records after an append it could not undo";
    return EIO;
  }
  if (const int error = file_.append(record.data(), record.size()); error != 0) {
    why = std::string("appending a record failed: ") + std::strerror(error);
    // The truncate cuts the file back to file_.size(), which the header gives as the size before
    // this call, so a partly written record never remains in front of later ones.
    if (file_.truncate(file_.size()) != 0) {
      broken_ = true;
      why += "; cutting it back failed too";
    }
    return error;
  }
  // The write alone survives a killed process; the data sync, at most once
  // a second, bounds what a machine crash can take.
  const auto now = std::chrono::steady_clock::now();
  // A sync error is reported through why but the append still returns 0, since the record is
  // written; the caller logs that why.
  if (now - last_sync_ >= std::chrono::seconds(1)) {
    last_sync_ = now;
    if (const int error = file_.sync_data(); error != 0)
      why = std::string("fdatasync of the rows file failed: ") + std::strerror(error);
  }
  return 0;
}

}  // namespace kvorn
