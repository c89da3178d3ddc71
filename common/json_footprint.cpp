#include "common/json_footprint.h"

#include <map>
#include <vector>

namespace velq {
namespace {

using json = nlohmann::json;

// A red-black tree node of an object: colour, parent, left and right, then
// the member.
constexpr uint64_t kObjectNodeBytes = 4 * sizeof(void*) + sizeof(json::object_t::value_type);

}  // namespace

uint64_t string_heap_bytes(const std::string& text) {
  // The characters live inside the string object up to its local capacity.
  constexpr size_t kLocalCapacity = 15;
  return text.capacity() > kLocalCapacity ? heap_block_bytes(text.capacity() + 1) : 0;
}

uint64_t json_heap_bytes(const json& value) {
  uint64_t bytes = 0;
  std::vector<const json*> pending{&value};
  while (!pending.empty()) {
    const json& v = *pending.back();
    pending.pop_back();
    switch (v.type()) {
      case json::value_t::string:
        bytes += heap_block_bytes(sizeof(json::string_t)) + string_heap_bytes(v.get_ref<const json::string_t&>());
        break;
      case json::value_t::array: {
        const auto& array = v.get_ref<const json::array_t&>();
        bytes += heap_block_bytes(sizeof(json::array_t)) + heap_block_bytes(array.capacity() * sizeof(json));
        for (const json& element : array) pending.push_back(&element);
        break;
      }
      case json::value_t::object: {
        const auto& object = v.get_ref<const json::object_t&>();
        bytes += heap_block_bytes(sizeof(json::object_t));
        for (const auto& [key, member] : object) {
          bytes += heap_block_bytes(kObjectNodeBytes) + string_heap_bytes(key);
          pending.push_back(&member);
        }
        break;
      }
      case json::value_t::binary:
        bytes += heap_block_bytes(sizeof(json::binary_t)) +
                 heap_block_bytes(v.get_ref<const json::binary_t&>().capacity());
        break;
      default:
        break;  // numbers, booleans and null live in the value itself
    }
  }
  return bytes;
}

}  // namespace velq
