#pragma once
// Reading and appending a table's rows file (format in table_format.h).

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/append_file.h"

namespace kvorn {

struct ReplayOutcome {
  bool ok = false;
  std::string why;         // when !ok
  uint64_t file_size = 0;
  uint64_t good_end = 0;   // end of the last whole record; below file_size for a torn tail
  uint64_t records = 0;
};

// Reads the rows file at path and hands each record's payload, in order, to
// on_record, which returns false (with why) for a payload it cannot take.
// Changes no file: a torn tail is only reported, through good_end.
ReplayOutcome replay_rows(const std::string& path, uint32_t dimension, uint32_t schema_crc,
                          const std::function<bool(std::string_view payload, std::string& why)>& on_record);

// Appends whole records to an open rows file. Not thread-safe: the table's
// exclusive lock is held around every call.
class RowAppender {
 public:
  // Opens path for appending; its size must be expected_size (the end that
  // a replay found). 0 or an errno (with why).
  int open(const std::string& path, uint64_t expected_size, std::string& why);

  // Writes one framed record with one write. On failure the file is cut back
  // to its size before the call; a file that cannot be cut back takes no
  // further records. 0 or an errno (with why).
  int append(std::string_view record, std::string& why);

  uint64_t size() const { return file_.size(); }

 private:
  velq::platform::AppendFile file_;
  bool broken_ = false;
  std::chrono::steady_clock::time_point last_sync_{};
};

}  // namespace kvorn
