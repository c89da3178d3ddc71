#pragma once
// Made-up but plausible file metadata (item key, creators, tags, abstract),
// drawn from a seeded generator so that every build of the corpus agrees.

#include <string>
#include <string_view>
#include <vector>

#include "bench/compare/rng.h"

namespace velq::bench {

std::string makeItemKey(Rng& rng);
// One to three "Given Surname" names.
std::vector<std::string> makeCreators(Rng& rng);
// The source's tag, the document's top folder (when it has one) and now and
// then a topical tag.
std::vector<std::string> makeTags(std::string_view sourceTag, std::string_view docPath, Rng& rng);
// The opening words of a page, cut at a word boundary near `maxBytes`.
std::string makeAbstract(std::string_view firstPage, std::size_t maxBytes = 300);
// A heading made safe as a title: one line, at most `maxBytes` bytes; the
// document's path when there is no heading.
std::string makeTitle(std::string_view heading, std::string_view docPath, std::size_t maxBytes = 160);

}  // namespace velq::bench
