/*
 * Finds graphics memory sizes, either from a configured comma list or by scanning a drm class
 * folder for cardN entries and reading each card's VRAM total. Both paths use parse_bytes, which
 * accepts a single unsigned decimal after trimming.
 */
#include "platform/gpu_probe.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>

#include "platform/text_trim.h"

namespace fs = std::filesystem;

namespace velq::platform {
namespace {

std::optional<uint64_t> parse_bytes(std::string_view s) {
  s = trim_view(s);
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole trimmed text must be digits: "12 GB" and "12x" fail, and a value beyond uint64_t
  // gives result_out_of_range.
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// "card0", "card12" but not connectors such as "card0-DP-1".
int card_number(const std::string& name) {
  // size <= 4 rejects a bare "card"; from_chars must then consume the rest, so "card0-DP-1" stops
  // at "-" and is refused.
  if (name.size() <= 4 || name.compare(0, 4, "card") != 0) return -1;
  int n = 0;
  auto [end, ec] = std::from_chars(name.data() + 4, name.data() + name.size(), n);
  return ec == std::errc() && end == name.data() + name.size() ? n : -1;
}

}  // namespace

std::optional<std::vector<uint64_t>> parse_gpu_memory_setting(const std::string& text) {
  std::string_view t = trim_view(text);
  // Only "none" means no adapter; an empty text reaches parse_bytes as an empty piece and fails.
  if (t == "none") return std::vector<uint64_t>{};
  std::vector<uint64_t> sizes;
  size_t start = 0;
  for (;;) {
    size_t comma = t.find(',', start);
    auto bytes = parse_bytes(t.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (!bytes) return std::nullopt;
    sizes.push_back(*bytes);
    if (comma == std::string_view::npos) return sizes;
    start = comma + 1;
  }
}

std::vector<uint64_t> probe_sysfs_vram(const std::string& drm_folder) {
  std::vector<std::pair<int, uint64_t>> cards;
  std::error_code ec;
  for (fs::directory_iterator it(drm_folder, ec), end; !ec && it != end; it.increment(ec)) {
    int n = card_number(it->path().filename().string());
    if (n < 0) continue;
    std::ifstream in(it->path() / "device" / "mem_info_vram_total");
    std::string line;
    if (!in || !std::getline(in, line)) continue;
    if (auto bytes = parse_bytes(line)) cards.emplace_back(n, *bytes);
  }
  // The pairs sort by card number first, so card2 comes before card10, which directory order does
  // not guarantee.
  std::sort(cards.begin(), cards.end());
  std::vector<uint64_t> sizes;
  for (const auto& card : cards) sizes.push_back(card.second);
  return sizes;
}

std::vector<uint64_t> probe_gpu_memory(const std::optional<std::vector<uint64_t>>& configured) {
  if (configured) return *configured;
  return probe_sysfs_vram();
}

}  // namespace velq::platform
