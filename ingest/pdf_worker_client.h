#pragma once
// The parent's end of one PDF worker child ("<program> --pdf-worker"): it
// starts the child with pipes on its standard input and output (standard
// error stays ours), sends one request at a time and reads the reply within
// a deadline and the protocol's caps (pdf_worker_protocol.h).
//
// A worker that breaks the protocol in any way (a failed write, a short read,
// a length over its cap, page numbers out of order, no reply before the
// deadline) is killed and reaped at once: its stream is out of step and the
// PDF it was given may hang or crash it again. So is a worker whose memory
// grows past its bound while it works: a small PDF can inflate to gigabytes
// of text (one compressed content stream is enough).
//
// The memory bound is kept by this end watching the worker, not by a
// resource limit the worker sets on itself: RLIMIT_AS and RLIMIT_DATA count
// address space, of which a worker built with AddressSanitizer reserves
// terabytes at start, so they would break that build or have to be left off
// in it; RLIMIT_RSS is not enforced by Linux, and a memory cgroup needs
// rights a desktop service does not have. Watching works the same in every
// build and for any worker program, and the verdict can name its cause. Its
// price is the overshoot of one look's interval (kMemoryLookInterval).
//
// REQUIRES: SIGPIPE ignored in this process (the service does so first thing
// in main), so that writing to a worker that died fails instead of killing
// the service.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "ingest/pdf_worker_protocol.h"

namespace velq {

// What a worker may hold unless told otherwise: far above what real papers
// and books need (well under 500 MiB), far below what the machine has.
inline constexpr uint64_t kDefaultPdfWorkerMemoryBytes = uint64_t{2} << 30;
// How often a working worker's memory is looked at.
inline constexpr std::chrono::milliseconds kMemoryLookInterval{50};
// Workers in a row that may end with no PDF to blame (between requests, or
// before taking one) before their user stops starting new ones: a broken
// program must not be started for ever.
inline constexpr int kMaxUnblamedWorkerEnds = 3;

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
    // The worker was lost (as for kWorkerLost) before it had read the whole
    // request: it had ended, or stopped reading, so the PDF played no part
    // and may go to another worker.
    kNotTaken,
  };
  struct Result {
    Outcome outcome = Outcome::kWorkerLost;
    pdf_wire::Reply reply;
    std::string why;  // kWorkerLost: "timed out after 300 s", "ended", "went over its memory bound (...)", ...
  };
  // Sends path and reads the reply, all within timeout from now, while the
  // worker's own memory (platform::process_private_memory_bytes) stays
  // within memory_bound (0: no bound). After kWorkerLost or kNotTaken the
  // client is dead: every later call answers kWorkerLost.
  Result parse(const std::string& path, std::chrono::milliseconds timeout,
               const pdf_wire::ReplyCaps& caps = {}, uint64_t memory_bound = 0);
  // The first page with text of the PDF at path, as parse does: on kReply
  // the reply holds that page, or no page when there is none.
  Result first_page(const std::string& path, std::chrono::milliseconds timeout, uint64_t memory_bound = 0);

  bool alive() const { return pid_ > 0; }
  // The worker ended by itself, with no request out (between PDFs): a worker
  // lost on a request is no longer alive() instead.
  bool ended_by_itself() const;
  // Alive and not ended by itself since its last reply: the next request may
  // go to it. A worker can still end between this look and the request;
  // parse and first_page then answer kNotTaken.
  bool ready() const { return alive() && !ended_by_itself(); }
  int pid() const { return pid_; }

  // Closes the worker's input (its signal to exit), waits up to grace for it
  // to end, then kills it; reaps it. Returns its exit status (as
  // platform::wait_for_exit), or -1 when it had already been ended.
  int finish(std::chrono::milliseconds grace = std::chrono::seconds(5));

 private:
  PdfWorkerClient() = default;
  // Sends one request frame (empty: the path was too long) and reads its
  // reply, all within timeout.
  Result exchange(const std::string& request, std::chrono::milliseconds timeout, const pdf_wire::ReplyCaps& caps,
                  uint64_t memory_bound);
  // Kills and reaps the worker at once.
  void kill();

  int pid_ = -1;
  int to_worker_ = -1;    // its standard input
  int from_worker_ = -1;  // its standard output
};

}  // namespace velq
