/*
 * Tests velq::download_file against an in-process fake HTTP server. A file must reach its target
 * path only after its size and SHA-256 checks pass. Bytes from an interrupted run sit in a
 * separate partial file, which a later run resumes with a Range header. The DownloadTest fixture
 * owns a temp directory, the server, a client, a 300000-byte payload and the target path.
 * request() builds a request that carries the payload's size and digest, and whole() builds a
 * reply serving it. Each test scripts the replies, runs one or more downloads, then inspects the
 * target, the partial and the headers the server recorded.
 */
#include "common/download.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

#include "support/fake_http_server.h"
#include "support/http_error_print.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;
using velq::DownloadRequest;
using velq::HttpClient;
using velq::HttpErrorKind;
using velq::test::FakeHttpServer;
using velq::test::FakeReply;
using velq::test::read_file;
using velq::test::TempDir;
using velq::test::write_file;

// Turns the OpenSSL SHA-256 digest into lower-case hex, high nibble first, so a byte 0xAB becomes
// "ab" and the 32-byte digest becomes 64 characters, the form DownloadRequest::sha256 is given.
std::string sha256_hex(const std::string& data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : digest) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

// Bytes that differ at every offset, so a misplaced resume shows.
std::string payload(size_t n) {
  std::string s(n, '\0');
  // Xorshift steps from a fixed nonzero seed make the payload identical on every run; a zero state
  // would stay zero and every byte would be zero.
  uint32_t x = 2463534242u;
  for (char& c : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    // Only the low 8 bits of the state become the byte.
    c = static_cast<char>(x);
  }
  return s;
}

class DownloadTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, dir_ before body_ and target_, so dir_ already exists
  // when target_ names model.bin inside it.
  DownloadTest() : body_(payload(300000)), target_((dir_ / "model.bin").string()) {}

  // Fills in the payload's exact size and digest so that a correct transfer passes both checks;
  // tests clear or overwrite these fields to reach the other branches.
  DownloadRequest request(const std::string& path) const {
    DownloadRequest r;
    r.url = server_.url(path);
    r.target_path = target_;
    r.expected_size = body_.size();
    r.sha256 = sha256_hex(body_);
    r.limits.connect_timeout = 5s;
    r.limits.total_timeout = 30s;
    return r;
  }
  // honour_range is handed to the fake reply; tests pass false where the server must ignore a
  // Range request.
  FakeReply whole(bool honour_range = true) const {
    FakeReply r;
    r.body = body_;
    r.honour_range = honour_range;
    return r;
  }
  // Path of the in-progress file derived from the target; tests seed it to simulate an earlier run
  // and check it after each download.
  std::string partial() const { return velq::partial_download_path(target_); }

  TempDir dir_;
  FakeHttpServer server_;
  HttpClient client_;
  const std::string body_;
  const std::string target_;
};

TEST_F(DownloadTest, WholeFileArrivesUnderItsNameWithProgress) {
  server_.reply("/f", whole());
  DownloadRequest req = request("/f");
  // The expected digest is upper-cased, so the download must accept it regardless of hex case.
  req.sha256 = sha256_hex(body_);
  for (char& c : req.sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::vector<std::pair<uint64_t, uint64_t>> seen;
  req.progress = [&](uint64_t done, uint64_t total) { seen.emplace_back(done, total); };
  const auto error = velq::download_file(client_, req);
  ASSERT_FALSE(error) << error.message();
  EXPECT_EQ(read_file(target_), body_);
  EXPECT_FALSE(fs::exists(partial()));
  // The partial's name must not keep the target's .bin ending.
  EXPECT_FALSE(partial().ends_with(".bin"));
  ASSERT_FALSE(seen.empty());
  // Progress must never go backwards, and the last report must give the full size both as done and
  // as total.
  for (size_t i = 1; i < seen.size(); ++i) EXPECT_LE(seen[i - 1].first, seen[i].first);
  EXPECT_EQ(seen.back().first, body_.size());
  EXPECT_EQ(seen.back().second, body_.size());
}

TEST_F(DownloadTest, CutDownloadResumesWithARange) {
  FakeReply cut = whole();
  // The server ends the first transfer after 120000 bytes, which download_file reports as a
  // transfer error while keeping those bytes in the partial.
  cut.cut_after = 120000;
  server_.reply("/f", cut);
  auto error = velq::download_file(client_, request("/f"));
  EXPECT_EQ(error.kind, HttpErrorKind::transfer) << error.message();
  EXPECT_FALSE(fs::exists(target_));
  ASSERT_TRUE(fs::exists(partial()));
  EXPECT_EQ(read_file(partial()), body_.substr(0, 120000));

  std::vector<uint64_t> done;
  DownloadRequest req = request("/f");
  req.progress = [&](uint64_t d, uint64_t total) {
    done.push_back(d);
    EXPECT_EQ(total, body_.size());
  };
  server_.reply("/f", whole());
  error = velq::download_file(client_, req);
  ASSERT_FALSE(error) << error.message();
  EXPECT_EQ(read_file(target_), body_);
  EXPECT_FALSE(fs::exists(partial()));
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].header("range"), "");
  // The resume asks for bytes from offset 120000, exactly the length already on disk.
  EXPECT_EQ(requests[1].header("range"), "bytes=120000-");
  ASSERT_FALSE(done.empty());
  EXPECT_GE(done.front(), 120000u);  // progress counts the resumed bytes
}

TEST_F(DownloadTest, ServerThatIgnoresTheRangeStartsOver) {
  // This partial is 29 bytes long, so the request asks for bytes=29-; the server sends the whole
  // body anyway, and the stale bytes must be replaced rather than appended to.
  write_file(partial(), "stale bytes of something else");
  server_.reply("/f", whole(/*honour_range=*/false));
  const auto error = velq::download_file(client_, request("/f"));
  ASSERT_FALSE(error) << error.message();
  EXPECT_EQ(read_file(target_), body_);
  EXPECT_EQ(server_.requests().at(0).header("range"), "bytes=29-");
}

TEST_F(DownloadTest, RangeFromAnotherOffsetStartsOver) {
  // A 206 that starts elsewhere than asked must not be appended.
  write_file(partial(), body_.substr(0, 1000));
  // Any ranged request gets a 206 whose Content-Range starts at 0 instead of the 1000 asked for,
  // so the partial must be dropped and a second request made without Range.
  server_.handle("/f", [this](const velq::test::FakeRequest& req) {
    FakeReply r;
    r.body = body_;
    if (!req.header("range").empty()) {
      r.status = 206;
      r.headers = {{"Content-Range", "bytes 0-" + std::to_string(body_.size() - 1) + "/" +
                                         std::to_string(body_.size())}};
    }
    return r;
  });
  const auto error = velq::download_file(client_, request("/f"));
  ASSERT_FALSE(error) << error.message();
  EXPECT_EQ(read_file(target_), body_);
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].header("range"), "bytes=1000-");
  EXPECT_EQ(requests[1].header("range"), "");
}

TEST_F(DownloadTest, WholePartialFromAnEarlierRunIsFinishedWithoutATransfer) {
  // A partial already equal to the full body matches expected_size, so it is verified and moved
  // into place with zero requests.
  write_file(partial(), body_);
  server_.reply("/f", whole());
  const auto error = velq::download_file(client_, request("/f"));
  ASSERT_FALSE(error) << error.message();
  EXPECT_EQ(read_file(target_), body_);
  EXPECT_EQ(server_.requests().size(), 0u);
}

TEST_F(DownloadTest, RefusedRangeStartsOverOnce) {
  // Without an expected size a whole partial file is resumed past its end;
  // the server's 416 sends the download back to the start.
  write_file(partial(), body_);
  server_.reply("/f", whole());
  DownloadRequest req = request("/f");
  req.expected_size.reset();
  const auto error = velq::download_file(client_, req);
  ASSERT_FALSE(error) << error.message();
  EXPECT_EQ(read_file(target_), body_);
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  // Exactly two requests, the second without Range, show the refused range restarts once and does
  // not loop.
  EXPECT_EQ(requests[1].header("range"), "");
}

TEST_F(DownloadTest, FailedCheckRemovesTheFile) {
  server_.reply("/f", whole());
  FakeReply longer = whole();
  longer.body += "extra";
  server_.reply("/longer", longer);
  struct Case {
    std::string path;
    std::optional<uint64_t> size;
    std::string sha;
    HttpErrorKind kind;
  };
  // Each case fails one check: a digest of different data, an all-zero digest with no size, a size
  // one byte too large, and a reply five bytes longer than expected.
  const Case cases[] = {
      {"/f", body_.size(), sha256_hex(body_ + "x"), HttpErrorKind::checksum},
      {"/f", std::nullopt, std::string(64, '0'), HttpErrorKind::checksum},
      {"/f", body_.size() + 1, "", HttpErrorKind::size_mismatch},
      {"/longer", body_.size(), "", HttpErrorKind::size_mismatch},
  };
  for (const auto& c : cases) {
    DownloadRequest req = request(c.path);
    req.expected_size = c.size;
    req.sha256 = c.sha;
    const auto error = velq::download_file(client_, req);
    EXPECT_EQ(error.kind, c.kind) << c.path << ": " << error.message();
    // After each failure neither the target nor the partial may remain, so the next case starts
    // with no leftover bytes.
    EXPECT_FALSE(fs::exists(target_));
    EXPECT_FALSE(fs::exists(partial()));
  }
}

TEST_F(DownloadTest, FileOverTheCapIsRefusedAndRemoved) {
  // Chunked encoding announces no length and expected_size is cleared, so the 100000-byte cap on a
  // 300000-byte body can only be hit while bytes arrive.
  FakeReply chunked = whole(false);
  chunked.chunked = true;
  server_.reply("/f", chunked);
  DownloadRequest req = request("/f");
  req.expected_size.reset();
  req.limits.max_reply_bytes = 100000;
  const auto error = velq::download_file(client_, req);
  EXPECT_EQ(error.kind, HttpErrorKind::too_large) << error.message();
  EXPECT_FALSE(fs::exists(target_));
  EXPECT_FALSE(fs::exists(partial()));
}

TEST_F(DownloadTest, ErrorStatusKeepsAResumablePartialAndLeavesNoEmptyOne) {
  // The lambda is invoked at once to build the 503 reply inline.
  server_.reply("/gone", [] {
    FakeReply r;
    r.status = 503;
    r.body = "try later";
    return r;
  }());
  auto error = velq::download_file(client_, request("/gone"));
  EXPECT_EQ(error.kind, HttpErrorKind::http_status);
  EXPECT_EQ(error.status, 503);
  // A failed first attempt must not leave an empty partial behind.
  EXPECT_FALSE(fs::exists(partial()));

  // A 1000-byte partial must come through a 503 unchanged so a later run can still resume from it.
  write_file(partial(), body_.substr(0, 1000));
  error = velq::download_file(client_, request("/gone"));
  EXPECT_EQ(error.kind, HttpErrorKind::http_status);
  EXPECT_EQ(read_file(partial()), body_.substr(0, 1000));
}

TEST_F(DownloadTest, MissingTargetFolderIsAnIoError) {
  server_.reply("/f", whole());
  DownloadRequest req = request("/f");
  req.target_path = (dir_ / "no-such-folder" / "model.bin").string();
  EXPECT_EQ(velq::download_file(client_, req).kind, HttpErrorKind::io);
  // The missing folder is reported as io before any request reaches the server.
  EXPECT_EQ(server_.requests().size(), 0u);
}

TEST_F(DownloadTest, CancelFromAnotherThreadKeepsThePartialForLater) {
  FakeReply stall = whole();
  // The server holds the reply after 50000 bytes, so only cancellation can end this transfer
  // before the timeouts.
  stall.stall_after = 50000;
  server_.reply("/f", stall);
  std::atomic<bool> cancel{false};
  std::atomic<uint64_t> received{0};
  DownloadRequest req = request("/f");
  req.cancel = &cancel;
  req.progress = [&](uint64_t done, uint64_t) { received = done; };
  std::thread canceller([&] {
    // The flag is set only after progress has reported 50000 bytes, which is why the partial holds
    // exactly that many.
    velq::test::wait_until([&] { return received.load() >= 50000; });
    cancel = true;
  });
  const auto start = std::chrono::steady_clock::now();
  const auto error = velq::download_file(client_, req);
  canceller.join();
  EXPECT_EQ(error.kind, HttpErrorKind::cancelled) << error.message();
  // Finishing within 10 s shows the cancel ended the stall, well before the 30 s total timeout set
  // by request().
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_FALSE(fs::exists(target_));
  EXPECT_EQ(read_file(partial()), body_.substr(0, 50000));

  // A fresh reply lets the kept 50000 bytes be resumed into the complete file.
  server_.reply("/f", whole());
  const auto resumed = velq::download_file(client_, request("/f"));
  ASSERT_FALSE(resumed) << resumed.message();
  EXPECT_EQ(read_file(target_), body_);
}

}  // namespace
