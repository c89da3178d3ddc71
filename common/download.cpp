#include "common/download.h"

#include <cerrno>
#include <cctype>
#include <charconv>
#include <cstring>

#include "common/file_util.h"
#include "platform/append_file.h"

namespace velq {
namespace {

HttpError io_error(const char* what, int err) {
  HttpError e;
  e.kind = HttpErrorKind::io;
  e.detail = std::string(what) + " (" + std::strerror(err) + ")";
  return e;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

std::optional<uint64_t> parse_u64(std::string_view text) {
  uint64_t v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
  return v;
}

struct ContentRange {
  uint64_t first = 0;
  std::optional<uint64_t> total;
};

// "bytes FIRST-LAST/TOTAL" (TOTAL may be "*").
std::optional<ContentRange> parse_content_range(std::string_view text) {
  if (!text.starts_with("bytes ")) return std::nullopt;
  text.remove_prefix(6);
  const auto dash = text.find('-');
  const auto slash = text.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || dash > slash) return std::nullopt;
  ContentRange range;
  auto first = parse_u64(text.substr(0, dash));
  if (!first) return std::nullopt;
  range.first = *first;
  const auto total = text.substr(slash + 1);
  if (total != "*") {
    range.total = parse_u64(total);
    if (!range.total) return std::nullopt;
  }
  return range;
}

// Appends the reply to the partial file, deciding from the status whether
// the reply continues the file or replaces it.
class FileSink : public HttpReplySink {
 public:
  FileSink(platform::AppendFile& file, const DownloadRequest& request, uint64_t cap)
      : file_(file), request_(request), cap_(cap), offset_(file.size()) {}

  // The server refused or misplaced the range: the next attempt starts over.
  bool restart = false;

  HttpError begin(int status, const std::vector<HttpHeader>& headers) override {
    HttpError e;
    if (status == 416 && offset_ > 0) {
      restart = true;
      e.kind = HttpErrorKind::transfer;
      e.detail = "the server refused to resume";
      return e;
    }
    if (status == 200) {
      // The whole file, whatever was asked for.
      if (offset_ > 0) {
        if (int err = file_.truncate(0)) return io_error("cannot truncate the partial file", err);
        offset_ = 0;
      }
      for (const auto& h : headers)
        if (h.name == "content-length") total_ = parse_u64(h.value).value_or(0);
      return {};
    }
    if (status == 206) {
      std::optional<ContentRange> range;
      for (const auto& h : headers)
        if (h.name == "content-range") range = parse_content_range(h.value);
      if (!range || range->first != offset_) {
        restart = true;
        e.kind = HttpErrorKind::transfer;
        e.detail = "the server sent another range than asked for";
        return e;
      }
      total_ = range->total.value_or(0);
      return {};
    }
    e.kind = HttpErrorKind::http_status;
    e.status = status;
    return e;
  }

  HttpError write(const char* data, size_t n) override {
    if (n > cap_ - file_.size()) {
      HttpError e;
      e.kind = request_.expected_size ? HttpErrorKind::size_mismatch : HttpErrorKind::too_large;
      e.detail = request_.expected_size ? "more bytes than expected" : "the file passes the size cap";
      return e;
    }
    if (int err = file_.append(data, n)) return io_error("cannot write the partial file", err);
    return {};
  }

  void progress(uint64_t, uint64_t) override {
    if (request_.progress) request_.progress(file_.size(), total_ ? total_ : request_.expected_size.value_or(0));
  }

 private:
  platform::AppendFile& file_;
  const DownloadRequest& request_;
  const uint64_t cap_;
  uint64_t offset_;
  uint64_t total_ = 0;
};

// Removes the partial file after a failed check; the check's error wins
// over a failure to remove.
HttpError discard(const std::string& partial, HttpError error) {
  platform::remove_file(partial);
  return error;
}

}  // namespace

HttpLimits download_limits() {
  HttpLimits limits;
  limits.total_timeout = std::chrono::milliseconds(0);
  limits.low_speed_bytes = 1024;
  limits.low_speed_time = std::chrono::seconds(60);
  limits.max_reply_bytes = 64ull << 30;
  return limits;
}

std::string partial_download_path(const std::string& target) { return target + ".partial"; }

HttpError download_file(const HttpClient& client, const DownloadRequest& request) {
  const std::string partial = partial_download_path(request.target_path);
  const uint64_t cap = request.expected_size.value_or(request.limits.max_reply_bytes);

  platform::AppendFile file;
  if (int err = file.open(partial, 0644)) return io_error("cannot open the partial file", err);
  // A partial file longer than the whole cannot be resumed.
  if (file.size() > cap) {
    if (int err = file.truncate(0)) return io_error("cannot truncate the partial file", err);
  }

  // A partial file that is already whole (the previous run stopped before
  // the rename) needs no transfer; otherwise at most one restart from zero.
  const bool already_whole = request.expected_size && file.size() == *request.expected_size && file.size() > 0;
  for (int attempt = 0; !already_whole; ++attempt) {
    OutboundRequest http;
    http.url = request.url;
    http.headers = request.headers;
    http.limits = request.limits;
    http.limits.max_reply_bytes = cap;
    // Content codings would make byte ranges refer to the coded form.
    http.accept_compressed = false;
    http.cancel = request.cancel;
    if (file.size() > 0) http.headers.push_back({"Range", "bytes=" + std::to_string(file.size()) + "-"});

    FileSink sink(file, request, cap);
    HttpError error = client.stream(http, sink);
    if (!error) break;
    if (sink.restart && attempt == 0) {
      if (int err = file.truncate(0)) return io_error("cannot truncate the partial file", err);
      continue;
    }
    // The transfer's cap is the expected size when there is one: a longer
    // file is the wrong file, not a large one.
    if (error.kind == HttpErrorKind::too_large && request.expected_size) error.kind = HttpErrorKind::size_mismatch;
    switch (error.kind) {
      case HttpErrorKind::too_large:
      case HttpErrorKind::size_mismatch:
      case HttpErrorKind::io:
        file.close();
        return discard(partial, error);
      default:
        // Kept for the next call to resume; what was written is made
        // durable so the resume offset is honest after a crash too. An
        // empty one is of no use.
        if (file.size() == 0) {
          file.close();
          return discard(partial, error);
        }
        file.sync();
        return error;
    }
  }

  if (int err = file.sync()) return discard(partial, io_error("cannot sync the partial file", err));
  if (int err = file.close()) return discard(partial, io_error("cannot close the partial file", err));

  const auto size = platform::regular_file_size(partial);
  if (!size) return io_error("the partial file disappeared", ENOENT);
  if (request.expected_size && *size != *request.expected_size) {
    HttpError e;
    e.kind = HttpErrorKind::size_mismatch;
    e.detail = std::to_string(*size) + " bytes, expected " + std::to_string(*request.expected_size);
    return discard(partial, e);
  }
  if (!request.sha256.empty()) {
    const auto digest = tryFileSHA256(partial);
    if (!digest) return discard(partial, io_error("cannot read the downloaded file", EIO));
    if (!equal_ignoring_case(*digest, request.sha256)) {
      HttpError e;
      e.kind = HttpErrorKind::checksum;
      e.detail = "SHA-256 differs from the expected digest";
      return discard(partial, e);
    }
  }
  if (int err = platform::rename_durably(partial, request.target_path))
    return io_error("cannot move the file into place", err);
  return {};
}

}  // namespace velq
