/*
 * Decodes strict Base64 through a 256-entry lookup table built at compile time, and turns a Base64
 * text file into an executable file. convert_base64_to_exe reads the source whole, decodes it with
 * base64_decode and writes the bytes atomically with mode 0755. Each failure returns -1.
 */
#include "common/base64_file.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>

#include "common/file_util.h"
#include "platform/file_system.h"

namespace velq {
namespace {

constexpr std::array<int8_t, 256> make_decode_table() {
  std::array<int8_t, 256> t{};
  // Every byte starts out invalid, so any character outside the 64-letter alphabet (line breaks
  // and a misplaced '=' included) makes the decode loop return nullopt.
  for (auto& v : t) v = -1;
  const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<int8_t>(i);
  return t;
}

constexpr auto kDecode = make_decode_table();

}  // namespace

std::optional<std::string> base64_decode(std::string_view text) {
  size_t padding = 0;
  while (padding < 2 && text.size() > padding && text[text.size() - 1 - padding] == '=') ++padding;
  std::string_view body = text.substr(0, text.size() - padding);
  // One leftover character gives only 6 bits, too few for a byte: "A" fails, while "QQ" yields one
  // byte.
  if (body.size() % 4 == 1) return std::nullopt;
  // Padding is accepted only when the whole text is a multiple of 4: "QQ==" decodes, "QQ=" does
  // not, and unpadded "QQ" also decodes.
  if (padding > 0 && text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(body.size() / 4 * 3 + 2);
  uint32_t bits = 0;
  int bit_count = 0;
  for (char c : body) {
    int v = kDecode[static_cast<unsigned char>(c)];
    if (v < 0) return std::nullopt;
    // Six bits go in per character and a byte comes out once 8 are held. For "QQ": 16, then
    // (16<<6)|16 = 1040 with 12 bits, giving (1040>>4)&0xFF = 65.
    bits = (bits << 6) | static_cast<uint32_t>(v);
    bit_count += 6;
    if (bit_count >= 8) {
      bit_count -= 8;
      out.push_back(static_cast<char>((bits >> bit_count) & 0xFF));
    }
  }
  return out;
}

}  // namespace velq

int convert_base64_to_exe(const std::string& source_path, const std::string& destination_path) {
  std::vector<uint8_t> text;
  try {
    text = ReadFile(source_path);
  } catch (const std::exception& e) {
    std::cerr << e.what() << std::endl;
    return -1;
  }
  auto bytes = velq::base64_decode(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
  if (!bytes) {
    std::printf("could not decode.\n");
    std::fflush(stdout);
    return -1;
  }
  // A nonzero return is an errno value, turned into text for the message.
  if (int err = velq::platform::write_file_atomically(destination_path, *bytes, 0755)) {
    std::cerr << "cannot write " << destination_path << ": " << std::strerror(err) << std::endl;
    return -1;
  }
  return 0;
}
