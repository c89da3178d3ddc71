#pragma once
// A group store file's items told apart without parsing them: each item's
// key and the bytes its text takes, in one pass over the file with a small
// buffer. Parsing a store costs 3 to 8 times its file; this costs a small
// object per item, so a change that cannot fit its store's size bound is
// refused without the store being read whole.
//
// Only the form this service writes is scanned: {"items":[...]} with each
// item an object, compact (no blank outside strings), and strings escaped as
// the writer escapes them (\u only for control characters). Then each
// item's bytes are exactly what writing it again takes. Anything else is not
// scanned (nullopt), and the caller reads the store as usual.

#include <cstdint>
#include <istream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <vector>

namespace quillmere_rpc {

// What a store file's text holds around its items, as the store writes it.
inline constexpr std::string_view kStoreTextHead = "{\"items\":[";
inline constexpr std::string_view kStoreTextTail = "]}";

struct StoreItemScan {
  // One object per item, in file order: {"key": <its key>} when the item
  // has a string "key" member, else {}.
  nlohmann::json stubs = nlohmann::json::array();
  // Per item, the bytes of its text in the file.
  std::vector<uint64_t> bytes;

  // The bytes of item when it is one of stubs (by address), else nullopt.
  std::optional<uint64_t> bytes_of(const nlohmann::json* item) const;
};

// Scans the text of a store file from in to its end.
std::optional<StoreItemScan> scan_store_items(std::istream& in);

}  // namespace quillmere_rpc
