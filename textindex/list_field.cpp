#include "textindex/list_field.h"

namespace velq {

std::string joinListField(const std::vector<std::string>& items) {
  std::string out;
  size_t size = items.empty() ? 0 : items.size() - 1;
  for (const auto& item : items) size += item.size();
  out.reserve(size);
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out.push_back(' ');
    for (char c : items[i]) {
      if (c == ' ' || c == '\\') out.push_back('\\');
      out.push_back(c);
    }
  }
  return out;
}

std::vector<std::string> splitListField(std::string_view joined) {
  std::vector<std::string> items;
  std::string current;
  for (size_t i = 0; i < joined.size(); ++i) {
    const char c = joined[i];
    if (c == '\\' && i + 1 < joined.size()) {
      current.push_back(joined[++i]);
    } else if (c == ' ') {
      items.push_back(std::move(current));
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  // Only an unescaped trailing space (or the empty string) leaves current
  // empty here, and neither gives a last item.
  if (!current.empty()) items.push_back(std::move(current));
  return items;
}

}  // namespace velq
