#pragma once
// The parts of a "/"-separated path text, without touching the file system.

#include <string>
#include <string_view>

namespace velq::platform {

// What follows the last "/" (the whole text when there is none).
std::string_view base_name(std::string_view path);

// What precedes the last "/": "." when there is none, "/" for a name
// directly under the root.
std::string folder_of(std::string_view path);

}  // namespace velq::platform
