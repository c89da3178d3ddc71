#pragma once
// The entry points of the vector engine library, libkvorn.so, resolved once
// at start-up. A slot is null when the library or that entry point is
// missing; every vector operation tests its slot first and otherwise
// behaves as if the vector table did not exist.

#include <string>

namespace tig_gamma {
struct TableInfo;
struct Doc;
struct Request;
struct Response;
}  // namespace tig_gamma

// Returns a table handle for the table kept under the two folders (log, data), or null.
using InitV2FuncType = void* (*)(const char* log_dir, const char* data_dir);
using CreateTableV2FuncType = int (*)(void* table, tig_gamma::TableInfo* info);
using AddDocV2FuncType = int (*)(void* table, tig_gamma::Doc* doc);
using DoSearchV2FuncType = int (*)(void* table, tig_gamma::Request* request, tig_gamma::Response* response);
using LoadFromLocalV2FuncType = int (*)(void* table);
// fields: the wanted field names joined by ":".
using PackResultsV2FuncType = void (*)(tig_gamma::Response* response, const char* fields);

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

}  // namespace velq
