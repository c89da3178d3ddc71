#pragma once
// Engines register themselves from their own source file:
//
//   namespace { const bool registered = velq::bench::registerEngine({
//       "ours", "ours", [](velq::bench::TokenMode m) { return std::make_unique<OurEngine>(m); }}); }
//
// The benchmark's sources are compiled into one object library that every
// program links whole, so a registration is never dropped by the linker.

#include <optional>
#include <vector>

#include "bench/compare/engine.h"

namespace velq::bench {

bool registerEngine(EngineInfo info);
// Registered engines in report order: ours, fts5, xapian, then the rest.
std::vector<EngineInfo> registeredEngines();
std::optional<EngineInfo> findEngine(std::string_view name);

// The engine every ratio is taken of, and the engines it is compared with.
inline constexpr std::string_view kOurEngine = "ours";
inline constexpr std::string_view kComparedEngines[] = {"fts5", "xapian"};

}  // namespace velq::bench
