#pragma once
// The fakes live where the service expects the real programs,
// <data root>/local-models/bin/<package>/<program>; they find the data root
// from their own path and keep their records there.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace fake {

inline std::filesystem::path data_root() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  std::filesystem::path self(std::string(buf, static_cast<size_t>(n)));
  return self.parent_path().parent_path().parent_path().parent_path();
}

// One line: the fields separated by tabs.
inline void append_record(const std::filesystem::path& file, int argc, char** argv, const std::string& extra = "") {
  std::ofstream out(file, std::ios::app);
  out << std::filesystem::path(argv[0]).filename().string();
  for (int i = 1; i < argc; ++i) out << '\t' << argv[i];
  if (!extra.empty()) out << '\t' << extra;
  out << '\n';
}

}  // namespace fake
