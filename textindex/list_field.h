#pragma once
// Join and split of the list fields of a file's metadata (creators, keywords,
// tags, notes, collections) to and from the one string a meta record stores.
//
// Items are joined with single ASCII spaces. Inside an item, a space and a
// backslash are written with a backslash before them, so an item such as the
// creator "Jane Doe" comes back as one item. A list whose items hold neither
// spaces nor backslashes is written exactly as before escaping existed, so old
// files read the same and new files of such lists are readable by old code.
//
// Splitting: a backslash makes the next byte literal (a backslash at the very
// end stands for itself); every other space ends an item. Two adjacent
// unescaped spaces give an empty item between them, a leading space gives an
// empty first item, a trailing space gives no empty last item, and the empty
// string gives the empty list. So every list round-trips except one whose last
// items are empty: those are lost.
//
// Strings written before escaping existed that hold a backslash read with that
// backslash taken as an escape.

#include <string>
#include <string_view>
#include <vector>

namespace velq {

std::string joinListField(const std::vector<std::string>& items);
std::vector<std::string> splitListField(std::string_view joined);

}  // namespace velq
