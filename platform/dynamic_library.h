#pragma once
// Libraries loaded at run time. A loaded library is never unloaded: the
// addresses taken from it stay valid for the life of the process.

#include <string>

namespace velq::platform {

struct LoadedLibrary {
  void* handle = nullptr;
  int error = 0;          // errno-style code of a failed load
  std::string message;    // the loader's explanation of a failed load
  bool loaded() const { return handle != nullptr; }
};

// Loads by name through the system's search (a bare name searches the usual
// library folders and the executable's run path; a name with "/" is a path).
LoadedLibrary load_library(const std::string& name_or_path);

// Loads the file at path only when it is a regular file that belongs to the
// current user and is not writable by group or others; the check and the
// load concern the same opened file, so it cannot be swapped in between.
LoadedLibrary load_library_if_trusted(const std::string& path);

// The address of an exported name, or nullptr (also for a library that did
// not load).
void* find_symbol(const LoadedLibrary& library, const char* name);

}  // namespace velq::platform
