#pragma once
// Cuts running text into index pages of about a target size.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velq::bench {

// Pages of at most `targetBytes` bytes, each cut after the last white space
// of its window when that space lies in the window's second half, otherwise at
// the last UTF-8 character boundary that fits (a long word or a run of CJK
// text without spaces). A valid UTF-8 input gives valid UTF-8 pages. Pages are
// trimmed; white space-only input gives no page. A short remainder (under a
// quarter of the target) is joined to the page before it rather than left as a
// tiny page, so the last page may be up to 1.25 times the target.
std::vector<std::string> cutPages(std::string_view text, std::size_t targetBytes);

}  // namespace velq::bench
