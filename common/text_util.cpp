/*
 * Splits text at a separator, trims it, and converts between UTF-8, wide strings and UTF-16, with
 * small byte helpers beside them. The UTF-8 decoding is lenient and swaps each malformed byte for
 * U+FFFD, while the UTF-16 conversion is strict and throws on an unpaired surrogate. Every
 * converter writes its UTF-8 through append_utf8.
 */
#include "common/text_util.h"

#include <stdexcept>

#include "platform/text_trim.h"

namespace {

// Example: "a,,b," gives "a", "", "b"; ",a" gives "", "a". The loop ends once start reaches the
// end, so a trailing separator adds no empty piece.
std::vector<std::string> split_pieces(std::string_view text, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t pos = text.find(sep, start);
    if (pos == std::string_view::npos) {
      out.emplace_back(text.substr(start));
      break;
    }
    out.emplace_back(text.substr(start, pos - start));
    start = pos + 1;
  }
  return out;
}

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one UTF-8 sequence at text[i]; returns the code point and advances
// i. Malformed input yields U+FFFD and advances by one byte.
char32_t decode_one(std::string_view text, size_t& i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char b0 = byte(i);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int len;
  char32_t cp;
  char32_t min;
  // The lead byte fixes the length and keeps its payload bits; min is the smallest code point that
  // length may encode, for the overlong check below.
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    ++i;
    return kReplacement;
  }
  // A sequence cut short by the end of the text is malformed; only the lead byte is consumed.
  if (i + len > text.size()) {
    ++i;
    return kReplacement;
  }
  for (int k = 1; k < len; ++k) {
    unsigned char b = byte(i + k);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return kReplacement;
    }
    // Example: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
    cp = (cp << 6) | (b & 0x3F);
  }
  // Rejects overlong forms (C0 80 would give 0 < 0x80), values past U+10FFFF and UTF-16
  // surrogates.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return kReplacement;
  }
  i += len;
  return cp;
}

}  // namespace

std::vector<std::string> split_tool(std::string_view text, char sep) { return split_pieces(text, sep); }
std::vector<std::string> split(std::string_view text, char sep) { return split_pieces(text, sep); }

std::string trim(std::string_view text) { return std::string(velq::platform::trim_view(text)); }

std::wstring Utf8ToWide(std::string_view utf8) {
  size_t nul = utf8.find('\0');
  if (nul != std::string_view::npos) utf8 = utf8.substr(0, nul);
  std::wstring out;
  out.reserve(utf8.size());
  // decode_one always advances i by at least one byte, so the loop ends.
  for (size_t i = 0; i < utf8.size();) out.push_back(static_cast<wchar_t>(decode_one(utf8, i)));
  return out;
}

std::string WideToUtf8(std::wstring_view wide) {
  std::string out;
  out.reserve(wide.size());
  for (wchar_t w : wide) {
    auto cp = static_cast<char32_t>(w);
    // These values have no UTF-8 form, and append_utf8 expects valid scalars.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
    velq::append_utf8(out, cp);
  }
  return out;
}

std::string Utf16leToUtf8(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (size_t i = 0; i < utf16.size(); ++i) {
    char32_t u = utf16[i];
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 >= utf16.size() || utf16[i + 1] < 0xDC00 || utf16[i + 1] > 0xDFFF)
        throw std::range_error("wstring_convert::to_bytes");
      // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600; the low half is
      // consumed with ++i.
      u = 0x10000 + ((u - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
      ++i;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      throw std::range_error("wstring_convert::to_bytes");
    }
    velq::append_utf8(out, u);
  }
  return out;
}

namespace velq {

void append_utf8(std::string& out, char32_t cp) {
  // The limits 0x80, 0x800 and 0x10000 select 1, 2, 3 or 4 bytes; the lead byte carries the length
  // marker and the high bits, and each continuation byte carries 6 bits.
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string hex_lower(const unsigned char* bytes, size_t n) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    hex.push_back(kHex[bytes[i] >> 4]);
    hex.push_back(kHex[bytes[i] & 0xF]);
  }
  return hex;
}

// Example: "aé" (61 C3 A9) with max_bytes 2 gives 1, because byte 2 is a continuation byte.
size_t utf8_cut_length(std::string_view text, size_t max_bytes) {
  if (text.size() <= max_bytes) return text.size();
  size_t cut = max_bytes;
  // Step back over continuation bytes so the cut lands before a lead byte.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return cut;
}

}  // namespace velq
