#pragma once
// The first-page reads of "/init" under way, so that the first page of one
// file's bytes is read once at a time: a copy (the same bytes at another
// path) asked for while its twin is read waits beside that read and takes
// its outcome (the page, "", or "not read now") instead of costing a worker
// of its own. A hanging PDF copied into eight items then costs one worker for
// one timeout, not every worker for the timeout again and again.
//
// Copies are told by their file key (the SHA-256 of their bytes), and hashing
// reads the whole file where a worker reads one page: a file is hashed only
// when a read of a file of its size is under way (copies have one size), and
// then so is that read's file. A file whose size no read under way shares
// costs nothing beyond the stat its reader takes anyway.
//
// A key holds for the bytes read only while the file keeps the stamp taken
// before the read, so only settled stamps (platform::stamp_is_settled) take
// part, a file is hashed only while it keeps its stamp, and a read whose file
// changed before it ended gives its outcome to no copy; nor does a copy whose
// own file changed since it was hashed take it. Those copies are handed back
// to be read on their own. Nothing outlives the read: a copy asked for after
// its twin's read ended is read again (or, when that read lost its worker,
// refused by the lost-PDF set).

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/file_stamp.h"

namespace velq {

class FirstPageCopies {
 public:
  // The first page of an item's PDF, asked for with the file's stamp taken
  // before anything of it was read.
  struct Copy {
    std::string itemKey;
    std::string path;
    platform::FileStamp stamp;
  };

  enum class Claim {
    kAlone,    // the caller reads it without a ticket: it takes no part (see above)
    kRead,     // the caller reads it, then calls finish with the ticket
    kWaiting,  // its twin is read: finish hands it back to that read's reader
  };
  struct Claimed {
    Claim claim = Claim::kAlone;
    uint64_t ticket = 0;  // kRead
  };
  // May hash copy's file and those of reads under way of its size, without
  // holding the lock. Every kRead is finished once.
  Claimed claim(Copy copy);

  struct Finished {
    std::vector<Copy> served;    // take the read's outcome, in the order they waited
    std::vector<Copy> unserved;  // their bytes may differ from those read: each is read on its own
  };
  // The read with ticket ended; unchanged: its file held the claimed stamp to
  // the end. Stats each waiting copy's file.
  Finished finish(uint64_t ticket, bool unchanged);

  // Copies waiting beside reads under way.
  size_t waiting() const;

 private:
  struct Read {
    std::string path;
    platform::FileStamp stamp;
    // kUnhashed until a claim of a file of its size needs the key; kUnknown
    // when the file no longer held its stamp when it was hashed.
    enum KeyState { kUnhashed, kHashed, kUnknown } keyState = kUnhashed;
    std::string fileKey;        // kHashed
    std::vector<Copy> waiting;  // claimed while it was read
  };
  // REQUIRES: mutex_.
  uint64_t start(const Copy& copy, const std::string* fileKey);

  mutable std::mutex mutex_;
  std::map<uint64_t, Read> reads_;  // under way, by ticket; guarded by mutex_
  uint64_t nextTicket_ = 1;         // guarded by mutex_
};

}  // namespace velq
