#pragma once
// Reading entries of a ZIP archive (the XML parts of DOCX and PPTX files),
// block by block as they are inflated. Every read is capped: the declared
// size is checked before anything is inflated, and the bytes actually
// inflated are counted, since a damaged or hostile archive may declare less
// than it holds.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct zip;

namespace velq {

enum class ZipReadStatus {
  kOk,
  kTooLarge,    // more than the cap, declared or inflated
  kReadFailed,  // the entry cannot be opened, or its data is damaged
  kStopped,     // the reader of the blocks asked to stop
};

class ZipReader {
 public:
  // Opens a regular file (anything else is refused at once, never waited
  // on). Null on failure, with a short reason in error.
  static std::unique_ptr<ZipReader> open(const std::string& path, std::string& error);
  ~ZipReader();
  ZipReader(const ZipReader&) = delete;
  ZipReader& operator=(const ZipReader&) = delete;

  uint64_t entry_count() const;
  // The entry's name as the archive records it; empty when unreadable.
  std::string entry_name(uint64_t index) const;
  // The index of the entry of exactly that name (case-sensitive).
  std::optional<uint64_t> find(const std::string& name) const;
  // The entry's uncompressed bytes, at most max_bytes of them, handed to
  // sink block by block as they are inflated, so that the entry is never
  // held whole; sink returns false to stop. A failure may come after some
  // blocks were handed over.
  ZipReadStatus read_blocks(uint64_t index, uint64_t max_bytes,
                            const std::function<bool(std::string_view)>& sink) const;

 private:
  explicit ZipReader(struct zip* archive) : archive_(archive) {}
  struct zip* archive_;
};

}  // namespace velq
