#include "ingest/pdf_worker_client.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "ingest/pdf_worker.h"
#include "platform/environment.h"
#include "platform/fd_io.h"
#include "platform/parent_death.h"
#include "platform/process.h"
#include "platform/process_memory.h"

namespace velq {
namespace {

constexpr std::chrono::milliseconds kKillGrace{500};

const char* reply_failure(pdf_wire::ReplyRead r) {
  switch (r) {
    case pdf_wire::ReplyRead::kOverCap:
      return "sent a reply over its size limits";
    case pdf_wire::ReplyRead::kBadPageNumber:
      return "sent page numbers out of order";
    default:
      return "ended its reply early";
  }
}

// Rounded up: a worker killed a few bytes past its bound is reported over it.
std::string mib_text(uint64_t bytes) { return std::to_string((bytes + (1u << 20) - 1) >> 20) + " MiB"; }

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

std::unique_ptr<PdfWorkerClient> PdfWorkerClient::start(const std::string& program, std::string& error) {
  platform::SpawnOptions options;
  options.argv = {program, "--pdf-worker"};
  // So that the worker can tell, once it runs, that its starter is still
  // there (it dies with its parent from then on).
  options.environment =
      platform::environment_with({{kPdfWorkerParentVariable, std::to_string(platform::own_pid())}});
  options.stdin_to = platform::Redirect::pipe();
  options.stdout_to = platform::Redirect::pipe();
  platform::SpawnResult spawned = platform::spawn_process(options);
  if (!spawned.ok()) {
    error = std::strerror(spawned.error);
    return nullptr;
  }
  std::unique_ptr<PdfWorkerClient> client(new PdfWorkerClient);
  client->pid_ = spawned.child.pid;
  client->to_worker_ = spawned.child.stdin_pipe.release();
  client->from_worker_ = spawned.child.stdout_pipe.release();
  return client;
}

PdfWorkerClient::~PdfWorkerClient() { finish(); }

PdfWorkerClient::Result PdfWorkerClient::parse(const std::string& path, std::chrono::milliseconds timeout,
                                               const pdf_wire::ReplyCaps& caps, uint64_t memory_bound) {
  return exchange(pdf_wire::encode_request(path), timeout, caps, memory_bound);
}

PdfWorkerClient::Result PdfWorkerClient::first_page(const std::string& path, std::chrono::milliseconds timeout,
                                                    uint64_t memory_bound) {
  pdf_wire::ReplyCaps caps;
  caps.records = 1;
  return exchange(pdf_wire::encode_first_page_request(path), timeout, caps, memory_bound);
}

PdfWorkerClient::Result PdfWorkerClient::exchange(const std::string& request, std::chrono::milliseconds timeout,
                                                  const pdf_wire::ReplyCaps& caps, uint64_t memory_bound) {
  Result result;
  if (!alive()) {
    result.why = "is not running";
    return result;
  }
  if (request.empty()) {
    result.outcome = Outcome::kPathTooLong;
    return result;
  }
  const platform::Deadline deadline = std::chrono::steady_clock::now() + timeout;
  platform::IoStatus last = platform::IoStatus::kOk;
  std::optional<uint64_t> over_bound;  // the memory seen past the bound
  platform::Deadline next_look = std::chrono::steady_clock::now();
  // The worker's memory is looked at between waits of at most one interval,
  // also while reply bytes keep coming.
  const pdf_wire::ReadExact read = [&](void* buf, size_t n) {
    auto* at = static_cast<char*>(buf);
    for (;;) {
      platform::Deadline until = deadline;
      if (memory_bound > 0) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= next_look) {
          auto used = platform::process_private_memory_bytes(pid_);
          if (used && *used > memory_bound) {
            over_bound = used;
            return false;
          }
          next_look = now + kMemoryLookInterval;
        }
        until = std::min(deadline, next_look);
      }
      platform::IoResult r = platform::read_exact_by(from_worker_, at, n, until);
      last = r.status;
      if (r.ok()) return true;
      if (r.status != platform::IoStatus::kTimeout || until >= deadline) return false;
      at += r.bytes;
      n -= r.bytes;
    }
  };
  platform::IoResult sent = platform::write_all_by(to_worker_, request.data(), request.size(), deadline);
  if (!sent.ok()) {
    last = sent.status;
    // No reader left: it ended (or closed its input) before the request was
    // all in, so it never began on the PDF.
    if (last == platform::IoStatus::kError && sent.error == EPIPE) result.outcome = Outcome::kNotTaken;
    result.why = last == platform::IoStatus::kTimeout ? "did not take the request in time"
                 : result.outcome == Outcome::kNotTaken ? "ended"
                                                        : "stopped reading";
  } else {
    pdf_wire::ReplyRead r = pdf_wire::read_reply(read, result.reply, caps);
    if (r == pdf_wire::ReplyRead::kComplete) {
      result.outcome = Outcome::kReply;
      return result;
    }
    if (over_bound)
      result.why = "went over its memory bound (" + mib_text(*over_bound) + " used, " + mib_text(memory_bound) +
                   " allowed)";
    else if (r == pdf_wire::ReplyRead::kStreamEnded && last == platform::IoStatus::kTimeout)
      result.why = "timed out after " + (timeout.count() % 1000 == 0 ? std::to_string(timeout.count() / 1000) + " s"
                                                                   : std::to_string(timeout.count()) + " ms");
    else if (r == pdf_wire::ReplyRead::kStreamEnded && last == platform::IoStatus::kEnd)
      result.why = "ended";
    else
      result.why = reply_failure(r);
    // A worker lost before it read the whole request (one that ended just
    // after its last reply, as the request went in, or one that stopped
    // reading) leaves bytes of it in the pipe, where they stay after the
    // worker is gone: that PDF was never begun on.
    if (platform::unread_bytes(to_worker_).value_or(0) > 0) result.outcome = Outcome::kNotTaken;
  }
  if (result.outcome == Outcome::kNotTaken) result.why += " before it took the request";
  kill();
  return result;
}

void PdfWorkerClient::kill() {
  close_fd(to_worker_);
  close_fd(from_worker_);
  if (pid_ > 0) platform::stop_child(pid_, kKillGrace);
  pid_ = -1;
}

bool PdfWorkerClient::ended_by_itself() const { return pid_ > 0 && platform::has_exited(pid_).value_or(false); }

int PdfWorkerClient::finish(std::chrono::milliseconds grace) {
  close_fd(to_worker_);
  close_fd(from_worker_);
  if (pid_ <= 0) return -1;
  int status;
  if (auto code = platform::wait_for_exit_within(pid_, grace))
    status = *code;
  else
    status = platform::stop_child(pid_, kKillGrace);
  pid_ = -1;
  return status;
}

}  // namespace velq
