#include "library/group_store_scan.h"

#include <array>
#include <cctype>
#include <string>
#include <string_view>

namespace quillmere_rpc {
namespace {

using nlohmann::json;

constexpr std::string_view kHead = kStoreTextHead;
constexpr std::string_view kTail = kStoreTextTail;
// Longer keys are legal but never met; such a store is read as usual.
constexpr size_t kMaxKeyTokenBytes = size_t{1} << 20;

class Scanner {
 public:
  // False: not a store in the written form.
  bool take(char c) {
    const uint64_t at = offset_++;
    if (phase_ == Phase::kHead) {
      if (c != kHead[at]) return false;
      if (at + 1 == kHead.size()) phase_ = Phase::kElement;
      return true;
    }
    if (phase_ == Phase::kTail) return tailAt_ < kTail.size() && c == kTail[tailAt_++];
    if (inString_) return string_byte(c);
    switch (c) {
      case '"':
        if (depth_ < 1) return false;
        if (depth_ == 1 && expect_ != Expect::kName && expect_ != Expect::kValue) return false;
        inString_ = true;
        if (depth_ == 1 && expect_ == Expect::kName) {
          capture_ = Capture::kName;
          token_ = "\"";
        } else if (depth_ == 1 && expect_ == Expect::kValue && nameIsKey_) {
          capture_ = Capture::kKey;
          token_ = "\"";
        }
        if (depth_ == 1 && expect_ == Expect::kValue) expect_ = Expect::kNone;
        return true;
      case '{':
      case '[':
        if (depth_ == 0) {
          if (c != '{' || phase_ != Phase::kElement) return false;
          start_ = at;
          key_.reset();
          expect_ = Expect::kName;
          phase_ = Phase::kItem;
        } else if (depth_ == 1) {
          if (expect_ != Expect::kValue) return false;
          expect_ = Expect::kNone;
        }
        ++depth_;
        return true;
      case '}':
      case ']':
        if (depth_ == 0) {
          // The end of the items: none, or after an item, never after a comma.
          if (c != ']' || (phase_ == Phase::kElement && !scan_.bytes.empty())) return false;
          phase_ = Phase::kTail;
          tailAt_ = 1;
          return true;
        }
        if (--depth_ == 0) {
          if (c != '}') return false;
          end_item(at);
        }
        return true;
      case ':':
        if (depth_ == 1) {
          if (expect_ != Expect::kColon) return false;
          expect_ = Expect::kValue;
        }
        return true;
      case ',':
        if (depth_ == 0) {
          if (phase_ != Phase::kAfterItem) return false;
          phase_ = Phase::kElement;
        } else if (depth_ == 1) {
          expect_ = Expect::kName;
        }
        return true;
      case ' ':
      case '\t':
      case '\n':
      case '\r':
        // The writer puts no blank between tokens: a file that has some was
        // written otherwise, and its items' sizes would not be what writing
        // them again takes.
        return false;
      default:
        // A number, true, false or null: only as a value inside an item.
        if (std::string_view("-+.0123456789eEtruefalsn").find(c) == std::string_view::npos) return false;
        if (depth_ < 1) return false;
        if (depth_ == 1) {
          if (expect_ != Expect::kValue && expect_ != Expect::kNone) return false;
          expect_ = Expect::kNone;
        }
        return true;
    }
  }

  std::optional<StoreItemScan> finish() {
    if (phase_ != Phase::kTail || tailAt_ != kTail.size()) return std::nullopt;
    return std::move(scan_);
  }

 private:
  enum class Phase { kHead, kElement, kItem, kAfterItem, kTail };
  // What comes next at the top level of an item.
  enum class Expect { kName, kColon, kValue, kNone };
  enum class Capture { kNone, kName, kKey };

  bool string_byte(char c) {
    if (capture_ != Capture::kNone) {
      if (token_.size() >= kMaxKeyTokenBytes) return false;
      token_ += c;
    }
    if (hexLeft_ > 0) {
      // The writer escapes as \u only the control characters (\u0000 to
      // \u001f); any other was written by something else.
      const size_t digit = 4 - hexLeft_--;
      if (digit < 2 && c != '0') return false;
      if (digit == 2 && c != '0' && c != '1') return false;
      return std::isxdigit(static_cast<unsigned char>(c)) != 0;
    }
    if (escape_) {
      escape_ = false;
      if (c == 'u') hexLeft_ = 4;
      // Not "\/": the writer leaves "/" as it is.
      return std::string_view("\"\\bfnrtu").find(c) != std::string_view::npos;
    }
    if (c == '\\') {
      escape_ = true;
      return true;
    }
    if (c != '"') return true;
    inString_ = false;
    if (capture_ == Capture::kName) {
      nameIsKey_ = token_ == "\"key\"";
      expect_ = Expect::kColon;
    } else if (capture_ == Capture::kKey) {
      json key = json::parse(token_, nullptr, false);
      if (!key.is_string()) return false;
      key_ = std::move(key);
    } else if (depth_ == 1 && expect_ == Expect::kName) {
      return false;  // a name is always captured
    }
    capture_ = Capture::kNone;
    token_.clear();
    return true;
  }

  void end_item(uint64_t at) {
    json stub = json::object();
    if (key_) stub["key"] = std::move(*key_);
    scan_.stubs.push_back(std::move(stub));
    scan_.bytes.push_back(at - start_ + 1);
    phase_ = Phase::kAfterItem;
  }

  Phase phase_ = Phase::kHead;
  uint64_t offset_ = 0;
  size_t tailAt_ = 0;
  int depth_ = 0;  // 0 between items, 1 at an item's top level
  bool inString_ = false;
  bool escape_ = false;
  int hexLeft_ = 0;
  Expect expect_ = Expect::kNone;
  Capture capture_ = Capture::kNone;
  bool nameIsKey_ = false;
  std::string token_;
  std::optional<json> key_;
  uint64_t start_ = 0;
  StoreItemScan scan_;
};

}  // namespace

std::optional<uint64_t> StoreItemScan::bytes_of(const json* item) const {
  if (stubs.empty() || item == nullptr) return std::nullopt;
  const json* first = &stubs.front();
  if (item < first || item > &stubs.back()) return std::nullopt;
  return bytes[static_cast<size_t>(item - first)];
}

std::optional<StoreItemScan> scan_store_items(std::istream& in) {
  Scanner scanner;
  std::array<char, 1 << 16> buffer;
  while (in) {
    in.read(buffer.data(), buffer.size());
    const std::streamsize got = in.gcount();
    for (std::streamsize i = 0; i < got; ++i)
      if (!scanner.take(buffer[static_cast<size_t>(i)])) return std::nullopt;
  }
  return scanner.finish();
}

}  // namespace quillmere_rpc
