/*
 * One set of file keys behind one mutex, each call locking only for its own insert or lookup; an
 * empty key is never stored.
 */
#include "ingest/lost_pdfs.h"

namespace velq {

void LostPdfs::remember(const std::string& fileKey) {
  if (fileKey.empty()) return;
  std::lock_guard lock(mutex_);
  keys_.insert(fileKey);
}

bool LostPdfs::contains(const std::string& fileKey) const {
  std::lock_guard lock(mutex_);
  return keys_.count(fileKey) != 0;
}

bool LostPdfs::empty() const {
  std::lock_guard lock(mutex_);
  return keys_.empty();
}

}  // namespace velq
