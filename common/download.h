#pragma once
// Downloads to a file that appears whole under its name or not at all.
//
// The bytes go to "<target>.partial" in the target's folder. A later call
// for the same target resumes from that file with a range request; a server
// that ignores the range (200) makes it start over. A finished file is
// checked (expected size, SHA-256 when given), synced and renamed over the
// target, and the folder is synced. A file that fails a check is removed;
// after a network failure, a timeout or a cancellation the partial file
// stays for the next call to resume.
//
// REQUIRES: one download per target at a time, and a partial file that
// belongs to the same content (callers that change what a target means
// remove partial_download_path(target) first, or give a SHA-256).

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/http_client.h"

namespace velq {

// Limits suited to large files: no total deadline, a low-speed floor
// instead, and a size cap of 64 GiB.
HttpLimits download_limits();

struct DownloadRequest {
  std::string url;
  std::vector<HttpHeader> headers;
  HttpLimits limits = download_limits();  // max_reply_bytes caps the whole file
  std::string target_path;
  std::optional<uint64_t> expected_size;
  std::string sha256;  // hex (either case); "" when the caller has none
  // Bytes in the file so far and the whole size when known (else 0). Called
  // on the transfer's thread.
  std::function<void(uint64_t done, uint64_t total)> progress;
  const std::atomic<bool>* cancel = nullptr;
};

// The temporary file a download of target writes to.
std::string partial_download_path(const std::string& target);

// Downloads request.url to request.target_path; see the top of this file.
HttpError download_file(const HttpClient& client, const DownloadRequest& request);

}  // namespace velq
