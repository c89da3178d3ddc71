#include "ingest/first_page_copies.h"

#include <optional>
#include <utility>

#include "common/file_util.h"
#include "ingest/attachment_text.h"

namespace velq {
namespace {

// The key of the bytes path holds while it keeps stamp; "" when it does not
// (before or after the hash), or cannot be hashed.
std::string key_while_stamped(const std::string& path, const platform::FileStamp& stamp) {
  if (platform::file_stamp(path) != stamp) return "";
  std::string key = tryFileSHA256(path).value_or("");
  return platform::file_stamp(path) == stamp ? key : "";
}

}  // namespace

FirstPageCopies::Claimed FirstPageCopies::claim(Copy copy) {
  // A file over the size bound is refused unread, and a stamp not settled
  // cannot vouch for the bytes that are read.
  if (copy.stamp.size > kMaxAttachmentPdfBytes || !platform::stamp_is_settled(copy.stamp)) return {};
  std::optional<std::string> ownKey;  // "": cannot be known
  std::unique_lock lock(mutex_);
  for (;;) {
    bool sized = false;  // a read of copy's size is under way
    uint64_t unhashed = 0;
    for (auto& [ticket, read] : reads_) {
      if (read.stamp.size != copy.stamp.size) continue;
      sized = true;
      if (read.keyState == Read::kUnhashed) {
        if (unhashed == 0) unhashed = ticket;
      } else if (ownKey && !ownKey->empty() && read.keyState == Read::kHashed && read.fileKey == *ownKey) {
        read.waiting.push_back(std::move(copy));
        return {Claim::kWaiting, 0};
      }
    }
    // Started unhashed only when no read of its size is under way: any read
    // claimed later beside it hashes both.
    if (!sized) return {Claim::kRead, start(copy, ownKey ? &*ownKey : nullptr)};
    if (ownKey && (ownKey->empty() || unhashed == 0)) return {Claim::kRead, start(copy, &*ownKey)};
    // Hashed without the lock; what changed meanwhile is looked at again.
    if (!ownKey) {
      lock.unlock();
      ownKey = key_while_stamped(copy.path, copy.stamp);
      lock.lock();
      continue;
    }
    const std::string path = reads_.at(unhashed).path;
    const platform::FileStamp stamp = reads_.at(unhashed).stamp;
    lock.unlock();
    std::string key = key_while_stamped(path, stamp);
    lock.lock();
    // Another claim may have hashed it meanwhile, or the read ended.
    if (auto it = reads_.find(unhashed); it != reads_.end() && it->second.keyState == Read::kUnhashed) {
      it->second.keyState = key.empty() ? Read::kUnknown : Read::kHashed;
      it->second.fileKey = std::move(key);
    }
  }
}

uint64_t FirstPageCopies::start(const Copy& copy, const std::string* fileKey) {
  const uint64_t ticket = nextTicket_++;
  Read& read = reads_[ticket];
  read.path = copy.path;
  read.stamp = copy.stamp;
  if (fileKey) {
    read.keyState = fileKey->empty() ? Read::kUnknown : Read::kHashed;
    read.fileKey = *fileKey;
  }
  return ticket;
}

FirstPageCopies::Finished FirstPageCopies::finish(uint64_t ticket, bool unchanged) {
  std::vector<Copy> waiting;
  {
    std::lock_guard lock(mutex_);
    auto it = reads_.find(ticket);
    if (it == reads_.end()) return {};
    waiting = std::move(it->second.waiting);
    reads_.erase(it);
  }
  Finished finished;
  for (Copy& copy : waiting)
    (unchanged && platform::file_stamp(copy.path) == copy.stamp ? finished.served : finished.unserved)
        .push_back(std::move(copy));
  return finished;
}

size_t FirstPageCopies::waiting() const {
  std::lock_guard lock(mutex_);
  size_t n = 0;
  for (const auto& [ticket, read] : reads_) n += read.waiting.size();
  return n;
}

}  // namespace velq
