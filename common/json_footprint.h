#pragma once
// What a parsed JSON value holds on the heap, for caches that keep parsed
// files under a byte budget. A file's size says little about it: a parsed
// object costs a tree node of about a hundred bytes per member, so items with
// hundreds of small creator objects take eight times their text.
//
// The figures follow the libstdc++ containers that nlohmann::json uses and
// glibc's allocator on a 64-bit machine (each block carries an 8-byte header,
// is rounded up to 16 bytes and takes at least 32): close to what the
// allocator really gives out, never a byte count of the text.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

namespace velq {

// The bytes the allocator takes for a request of n bytes; 0 for none.
constexpr uint64_t heap_block_bytes(uint64_t n) {
  if (n == 0) return 0;
  const uint64_t rounded = (n + 8 + 15) & ~uint64_t{15};
  return rounded < 32 ? 32 : rounded;
}

// The heap block of a string's characters; 0 while they fit in the string
// itself.
uint64_t string_heap_bytes(const std::string& text);

// The heap bytes of value and everything inside it, by the capacities it
// really has; the value's own sizeof(nlohmann::json) is not counted (it lies
// in its parent or its owner). Walks without recursion, so any nesting that
// the parser accepted is measured.
uint64_t json_heap_bytes(const nlohmann::json& value);

}  // namespace velq
