#pragma once
// The PDFs, by file key (the SHA-256 of their bytes), that a PDF worker was
// lost on (crashed, hung past its deadline, or broke the protocol) in this
// run of the service. Such a file is likely to do it again, and each time it
// costs a worker and, for a hang, the whole timeout: the same bytes are not
// sent to a worker again until the service restarts (after an update of the
// PDF library, say). Nothing of it is kept on disk.

#include <mutex>
#include <string>
#include <unordered_set>

namespace velq {

class LostPdfs {
 public:
  void remember(const std::string& fileKey);
  bool contains(const std::string& fileKey) const;
  bool empty() const;

 private:
  mutable std::mutex mutex_;
  std::unordered_set<std::string> keys_;  // guarded by mutex_
};

}  // namespace velq
