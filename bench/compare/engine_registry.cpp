/*
 * Keeps the engines registered by static initialisers. registerEngine appends to one shared list;
 * registeredEngines returns a sorted copy, while findEngine searches the list in registration
 * order.
 */
#include "bench/compare/engine_registry.h"

#include <algorithm>

namespace velq::bench {
namespace {

// Function-local so that registrations from other files' static
// initialisers find it constructed whatever the initialisation order.
std::vector<EngineInfo>& registry() {
  static std::vector<EngineInfo> engines;
  return engines;
}

// Ours ranks 0, the compared engines rank 1, 2, ... by list position, and any other engine ranks
// 100; the stable sort keeps the others in registration order.
int rank(std::string_view name) {
  if (name == kOurEngine) return 0;
  for (std::size_t i = 0; i < std::size(kComparedEngines); ++i)
    if (name == kComparedEngines[i]) return static_cast<int>(i) + 1;
  return 100;
}

}  // namespace

std::string_view modeName(TokenMode mode) { return mode == TokenMode::Own ? "own" : "shared"; }

bool registerEngine(EngineInfo info) {
  registry().push_back(std::move(info));
  return true;
}

std::vector<EngineInfo> registeredEngines() {
  auto engines = registry();
  std::stable_sort(engines.begin(), engines.end(),
                   [](const EngineInfo& a, const EngineInfo& b) { return rank(a.name) < rank(b.name); });
  return engines;
}

// When several engines share a name, the one registered first is returned.
std::optional<EngineInfo> findEngine(std::string_view name) {
  for (const auto& e : registry())
    if (e.name == name) return e;
  return std::nullopt;
}

}  // namespace velq::bench
