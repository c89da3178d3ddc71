#pragma once
// The entry points of the vector engine library, libkvorn.so, resolved once
// at start-up. A slot is null when the library or that entry point is
// missing; every vector operation tests its slot first and otherwise
// behaves as if the vector table did not exist.

#include <optional>
#include <string>

#include "vectorengine/kvorn_api.h"
#include "vectorengine/vector_engine.h"

// The slots have exactly the types of the library's own declarations.
using InitV2FuncType = decltype(&InitV2);
using CreateTableV2FuncType = decltype(&CreateTableV2);
using AddDocV2FuncType = decltype(&AddDocV2);
using DoSearchV2FuncType = decltype(&DoSearchV2);
using LoadFromLocalV2FuncType = decltype(&LoadFromLocalV2);
using PackResultsV2FuncType = decltype(&PackResultsV2);

// Written only by load_vector_engine, before any job or request runs.
extern InitV2FuncType InitV2Func;
extern CreateTableV2FuncType CreateTableV2Func;
extern AddDocV2FuncType AddDocV2Func;
extern DoSearchV2FuncType DoSearchV2Func;
extern LoadFromLocalV2FuncType LoadFromLocalV2Func;
extern PackResultsV2FuncType PackResultsV2Func;

namespace velq {

inline constexpr const char* kVectorEngineLibrary = "libkvorn.so";

// Loads the library by its bare name (system library folders and run
// path), else from our executable's folder, else from the data root when
// that file belongs to the user and is not group- or world-writable; then
// fills the six slots. Each failure is one line on standard output; start-up
// goes on in every case.
void load_vector_engine(const std::string& data_root);

// The six slots as one engine, or nullopt when any of them is null: a
// library that lacks an entry point counts as missing.
std::optional<VectorEngine> vector_engine_from_slots();

}  // namespace velq
