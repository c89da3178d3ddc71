#pragma once
// Scratch folders and small file utilities shared by the tests.

#include <filesystem>
#include <string>
#include <string_view>

namespace velq::test {

// A fresh folder under the system temp folder, removed with everything in it
// when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Writes bytes to a file, creating parent folders; throws on failure.
void write_file(const std::filesystem::path& path, std::string_view bytes);
// Reads a whole file; throws when it cannot be opened.
std::string read_file(const std::filesystem::path& path);

}  // namespace velq::test
