/*
 * Finds and loads the vector engine library, then resolves its six entry points into the global
 * function-pointer slots that vector_engine_from_slots later bundles into one engine.
 * load_vector_engine has to run before vector_engine_from_slots reads the slots. A failed load
 * does not stop the resolving: every entry point is still looked up, and each miss is printed on
 * its own line.
 */
#include "host/vector_engine_slots.h"

#include <cerrno>
#include <iostream>

#include "platform/dynamic_library.h"
#include "platform/path_name.h"
#include "platform/process_lookup.h"

InitV2FuncType InitV2Func = nullptr;
CreateTableV2FuncType CreateTableV2Func = nullptr;
AddDocV2FuncType AddDocV2Func = nullptr;
DoSearchV2FuncType DoSearchV2Func = nullptr;
LoadFromLocalV2FuncType LoadFromLocalV2Func = nullptr;
PackResultsV2FuncType PackResultsV2Func = nullptr;

namespace velq {
namespace {

// Returns the first of three attempts that loads. Only the copy in the data root goes through the
// trust check, and only its failure is reported here. When every attempt fails, the result carries
// the data-root attempt's error.
platform::LoadedLibrary find_vector_engine(const std::string& data_root) {
  auto lib = platform::load_library(kVectorEngineLibrary);
  if (lib.loaded()) return lib;
  if (auto exe = platform::current_executable_path()) {
    lib = platform::load_library(platform::folder_of(*exe) + "/" + kVectorEngineLibrary);
    if (lib.loaded()) return lib;
  }
  std::string in_root = data_root + "/" + kVectorEngineLibrary;
  lib = platform::load_library_if_trusted(in_root);
  // A file that is there but refused deserves its reason.
  if (!lib.loaded() && lib.error != ENOENT) std::cerr << "Not loading " << in_root << ": " << lib.message << std::endl;
  return lib;
}

template <class Slot>
bool resolve(const platform::LoadedLibrary& lib, const char* name, Slot& slot) {
  // The slot is written even when the lookup fails, so a slot from an earlier load does not
  // survive a failed one.
  slot = reinterpret_cast<Slot>(platform::find_symbol(lib, name));
  return slot != nullptr;
}

}  // namespace

void load_vector_engine(const std::string& data_root) {
  platform::LoadedLibrary lib = find_vector_engine(data_root);
  if (!lib.loaded())
    std::cout << "Load library " << kVectorEngineLibrary << " failed! Error Code: " << lib.error << std::endl;
  // When the library loaded but InitV2 is missing, lib_error is 0 and the message reports ENOENT.
  // When the load failed, the load's own error code is reported instead.
  int lib_error = lib.loaded() ? 0 : lib.error;
  if (!resolve(lib, "InitV2", InitV2Func))
    std::cout << "Get InitV2Func error! InitV2Func Error Code: " << (lib_error ? lib_error : ENOENT) << std::endl;
  if (!resolve(lib, "CreateTableV2", CreateTableV2Func)) std::cout << "Get CreateTableV2 failed!" << std::endl;
  if (!resolve(lib, "AddDocV2", AddDocV2Func)) std::cout << "Get AddDocV2 failed!" << std::endl;
  if (!resolve(lib, "DoSearchV2", DoSearchV2Func)) std::cout << "Get DoSearchV2 failed!" << std::endl;
  if (!resolve(lib, "LoadFromLocalV2", LoadFromLocalV2Func)) std::cout << "Get LoadFromLocalV2 failed!" << std::endl;
  if (!resolve(lib, "PackResultsV2", PackResultsV2Func)) std::cout << "Get PackResultsV2 failed!" << std::endl;
}

std::optional<VectorEngine> vector_engine_from_slots() {
  return complete_engine({InitV2Func, CreateTableV2Func, AddDocV2Func, DoSearchV2Func, LoadFromLocalV2Func,
                          PackResultsV2Func});
}

}  // namespace velq
