#pragma once
// CRC-32 (the IEEE polynomial, reflected, as zlib and PNG use it) of the
// table files' headers and records.

#include <cstdint>
#include <string_view>

namespace kvorn {

// crc32("123456789") == 0xCBF43926.
uint32_t crc32(std::string_view bytes);

}  // namespace kvorn
