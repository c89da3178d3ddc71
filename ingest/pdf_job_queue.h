#pragma once
// The PDFs of one batch that its feeders share: whichever feeder is free
// takes the next, in batch order, so every worker keeps busy to the end and
// an item's PDFs (adjacent in that order) are in soon after its first.
//
// Copies of one file (the same file key) are sent once: the first copy
// claimed is sent, a copy claimed while it is out waits beside it, and a copy
// claimed later takes its outcome at once (its pages, or the same miss). So a
// bad file's bytes cost one worker, and a copy is never sent after its twin
// lost one. A waiting copy whose file was replaced meanwhile is no copy any
// more: its caller puts it back (requeue) under the key of its new bytes, to
// be claimed anew. Pages kept for copies still to come are given up with the
// last of them; what that costs is reported to the caller (held_change), to
// be counted with the batch's other parsed text.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "ingest/pdf_worker_protocol.h"
#include "platform/file_stamp.h"

namespace velq {

// One PDF row of a batch to parse.
struct FeederPdf {
  uint64_t fileIndex = 0;  // the row's index in the batch's files
  std::string path;
  // The SHA-256 of the file's bytes, and the file's stamp taken before they
  // were hashed: the key holds for the bytes sent only while the stamp does.
  // A worker lost on the PDF is remembered by the key of the bytes sent, not
  // by whatever the path holds afterwards. Empty: neither looked up nor
  // remembered.
  std::string fileKey;
  std::optional<platform::FileStamp> stamp;
};

// Why a PDF gave no pages.
enum class PdfMiss {
  kUnreadable,  // it will fail again: the worker answered without pages, or the path cannot be sent
  kLost,        // its worker was lost on it (crashed, hung or broke the protocol): it may do so again
  kNotSent,     // never sent (no worker or no thread left): it may well be read next time
};

// What parsing one file gave: its reply with pages, else why it has none.
struct PdfOutcome {
  // Null: missed. Not changed while another holds it; its last holder may
  // take it apart.
  std::shared_ptr<pdf_wire::Reply> reply;
  PdfMiss miss = PdfMiss::kUnreadable;
};

class PdfJobQueue {
 public:
  // In the order they are to be taken.
  explicit PdfJobQueue(std::vector<FeederPdf> jobs);

  // The next PDF, or nullopt when none is left to hand out.
  std::optional<FeederPdf> next();

  enum class Claim {
    kSend,     // the caller sends it and settles its key
    kWaiting,  // its twin is out: it takes the twin's outcome from settle
    kSettled,  // outcome holds its twin's outcome
  };
  struct Claimed {
    Claim claim = Claim::kSend;
    PdfOutcome outcome;        // kSettled
    int64_t held_change = 0;   // bytes of pages no longer kept for copies
  };
  // A PDF that next handed out with handedOutKey, whose fileKey is now that
  // of the bytes its path holds (when they changed, it is taken as a copy of
  // the new bytes). Every PDF handed out is claimed once.
  Claimed claim(const std::string& handedOutKey, const FeederPdf& pdf);

  struct Settled {
    std::vector<FeederPdf> waiting;  // copies that take the same outcome
    int64_t held_change = 0;         // bytes of pages kept for copies to come
  };
  // The outcome of the PDF with this key that was claimed to be sent.
  Settled settle(const std::string& fileKey, PdfOutcome outcome);
  // A copy that settle handed back as waiting, whose file holds other bytes
  // by now (its fileKey that of those bytes): it goes back to the front of
  // the order as a file of its own, to be claimed anew by whoever takes it
  // next (sent, waiting on another twin, or taking a settled outcome).
  void requeue(const FeederPdf& pdf);
  // A PDF claimed to be sent was not sent after all: it, and the copies
  // waiting on it, go back to the front of the order, to be sent by whoever
  // takes them next.
  void give_back(const FeederPdf& pdf);
  // Takes every PDF not handed out yet out of the queue, for the caller to
  // leave for the next scan.
  std::vector<FeederPdf> take_rest();
  // No PDF is left to hand out.
  bool drained() const;

 private:
  struct File {
    enum State { kUnsent, kOut, kDone } state = kUnsent;
    PdfOutcome outcome;            // kDone; its reply is given up with the last copy
    size_t toCome = 0;             // copies of it in order_ not claimed yet
    std::vector<FeederPdf> waiting;  // claimed while it was out
  };
  // Gives up the pages kept for a file that no copy will claim any more;
  // returns the change in kept bytes. REQUIRES: mutex_.
  int64_t forget_if_unclaimed(File& file);

  mutable std::mutex mutex_;
  std::deque<FeederPdf> order_;                    // guarded by mutex_
  std::unordered_map<std::string, File> files_;  // by file key; guarded by mutex_
};

// Files among jobs, copies counted once: the most PDFs worth sending at once.
size_t distinct_files(const std::vector<FeederPdf>& jobs);

// The bytes of text a reply holds: its title and page texts.
uint64_t reply_text_bytes(const pdf_wire::Reply& reply);

}  // namespace velq
