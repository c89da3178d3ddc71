/*
 * Cuts text into trimmed pages. It repeatedly picks a cut point in the remaining text and trims
 * both sides of the cut, preferring white space in the window's second half and falling back to a
 * UTF-8 character boundary.
 */
#include "bench/compare/page_cutter.h"

#include "common/text_util.h"

namespace velq::bench {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Where the page that starts `rest` ends.
std::size_t cutPoint(std::string_view rest, std::size_t target) {
  // The scan runs from index target down to target/2 + 1; target 100 checks indexes 100 to 51.
  // rest[target] exists because cutPages only cuts while rest is longer than target.
  for (std::size_t i = target; i > target / 2; --i)
    if (isSpace(rest[i])) return i;
  std::size_t cut = velq::utf8_cut_length(rest, target);
  return cut > 0 ? cut : target;  // a broken sequence: cutting it cannot harm more
}

}  // namespace

std::vector<std::string> cutPages(std::string_view text, std::size_t targetBytes) {
  std::vector<std::string> pages;
  // Raising the target to at least 8 keeps target/2 and target/4 nonzero.
  if (targetBytes < 8) targetBytes = 8;
  std::string_view rest = trimmed(text);
  // With a target of 1000, a remainder of up to 1250 bytes stays one page.
  while (rest.size() > targetBytes + targetBytes / 4) {
    std::size_t cut = cutPoint(rest, targetBytes);
    pages.emplace_back(trimmed(rest.substr(0, cut)));
    rest = trimmed(rest.substr(cut));
  }
  if (!rest.empty()) pages.emplace_back(rest);
  return pages;
}

}  // namespace velq::bench
