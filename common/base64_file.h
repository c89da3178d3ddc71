#pragma once
// Base64 text files turned back into the binary files they encode.

#include <optional>
#include <string>
#include <string_view>

// Reads the source file whole, decodes it as Base64 (standard alphabet,
// optional "=" padding at the end, nothing else: no line breaks) and writes
// the bytes to the destination as an executable file (mode 0755), replacing
// any file there; the destination holds either its old content or all of
// the new. Returns 0; -1 after the line "could not decode." on standard
// output when the text does not decode; -1 when the source cannot be read
// or the destination cannot be written.
int convert_base64_to_exe(const std::string& source_path, const std::string& destination_path);

namespace velq {
// Strict Base64 decoding by the rule above; nullopt when the text does not
// decode.
std::optional<std::string> base64_decode(std::string_view text);
}  // namespace velq
