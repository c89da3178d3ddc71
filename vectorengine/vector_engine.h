#pragma once
// The six entry points of the vector engine library as one value. Start-up
// resolves them from libkvorn.so and hands them over only when all six were
// found: a library that lacks one is treated as missing, so no caller ever
// meets a null entry point. Tests hand over doubles of their own.

#include <optional>

#include "vectorengine/kvorn_api.h"

namespace velq {

struct VectorEngine {
  decltype(&InitV2) init = nullptr;
  decltype(&CreateTableV2) create_table = nullptr;
  decltype(&AddDocV2) add_doc = nullptr;
  decltype(&DoSearchV2) search = nullptr;
  decltype(&LoadFromLocalV2) load = nullptr;
  decltype(&PackResultsV2) pack = nullptr;

  bool complete() const { return init && create_table && add_doc && search && load && pack; }
};

// The engine when every entry point is set, else nullopt.
inline std::optional<VectorEngine> complete_engine(const VectorEngine& engine) {
  if (!engine.complete()) return std::nullopt;
  return engine;
}

}  // namespace velq
