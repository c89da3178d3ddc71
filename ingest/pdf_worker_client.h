#pragma once
// The parent's end of one PDF worker child ("<program> --pdf-worker"): it
// starts the child with pipes on its standard input and output (standard
// error stays ours), sends one request at a time and reads the reply within
// a deadline and the protocol's caps (pdf_worker_protocol.h).
//
// A worker that breaks the protocol in any way (a failed write, a short read,
// a length over its cap, page numbers out of order, no reply before the
// deadline) is killed and reaped at once: its stream is out of step and the
// PDF it was given may hang or crash it again.
//
// REQUIRES: SIGPIPE ignored in this process (the service does so first thing
// in main), so that writing to a worker that died fails instead of killing
// the service.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "ingest/pdf_worker_protocol.h"

namespace velq {

class PdfWorkerClient {
 public:
  // Starts the worker; null with error set (an errno-style text) when the
  // pipes or the process cannot be made.
  static std::unique_ptr<PdfWorkerClient> start(const std::string& program, std::string& error);

  // Ends the worker as finish() does.
  ~PdfWorkerClient();
  PdfWorkerClient(const PdfWorkerClient&) = delete;
  PdfWorkerClient& operator=(const PdfWorkerClient&) = delete;

  enum class Outcome {
    kReply,        // reply holds the worker's answer (possibly no pages)
    kPathTooLong,  // not sent: the path exceeds the request cap; the worker stays usable
    kWorkerLost,   // the worker broke the protocol and was killed; why says how
  };
  struct Result {
    Outcome outcome = Outcome::kWorkerLost;
    pdf_wire::Reply reply;
    std::string why;  // kWorkerLost: "timed out after 300 s", "ended", ...
  };
  // Sends path and reads the reply, all within timeout from now. After
  // kWorkerLost the client is dead: every later call answers kWorkerLost.
  Result parse(const std::string& path, std::chrono::milliseconds timeout,
               const pdf_wire::ReplyCaps& caps = {});
  // The first page with text of the PDF at path, as parse does: on kReply
  // the reply holds that page, or no page when there is none.
  Result first_page(const std::string& path, std::chrono::milliseconds timeout);

  bool alive() const { return pid_ > 0; }
  int pid() const { return pid_; }

  // Closes the worker's input (its signal to exit), waits up to grace for it
  // to end, then kills it; reaps it. Returns its exit status (as
  // platform::wait_for_exit), or -1 when it had already been ended.
  int finish(std::chrono::milliseconds grace = std::chrono::seconds(5));

 private:
  PdfWorkerClient() = default;
  // Sends one request frame (empty: the path was too long) and reads its
  // reply, all within timeout.
  Result exchange(const std::string& request, std::chrono::milliseconds timeout, const pdf_wire::ReplyCaps& caps);
  // Kills and reaps the worker at once.
  void kill();

  int pid_ = -1;
  int to_worker_ = -1;    // its standard input
  int from_worker_ = -1;  // its standard output
};

}  // namespace velq
