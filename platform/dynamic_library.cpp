#include "platform/dynamic_library.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/regular_file.h"

namespace velq::platform {
namespace {

LoadedLibrary dl_open(const std::string& path) {
  LoadedLibrary lib;
  errno = 0;
  lib.handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib.handle) {
    lib.error = errno ? errno : ENOENT;
    const char* why = ::dlerror();
    lib.message = why ? why : "cannot load " + path;
  }
  return lib;
}

LoadedLibrary refused(int error, std::string message) {
  LoadedLibrary lib;
  lib.error = error;
  lib.message = std::move(message);
  return lib;
}

}  // namespace

LoadedLibrary load_library(const std::string& name_or_path) { return dl_open(name_or_path); }

LoadedLibrary load_library_if_trusted(const std::string& path) {
  // A FIFO planted under the library's name is refused at once, never
  // waited on.
  RegularFile file = open_regular_file(path);
  if (file.error == EINVAL) return refused(EINVAL, path + ": not a regular file");
  if (!file.ok()) return refused(file.error, path + ": " + std::strerror(file.error));
  if (file.owner != ::geteuid()) return refused(EPERM, path + ": not owned by the current user");
  if (file.mode & (S_IWGRP | S_IWOTH)) return refused(EPERM, path + ": writable by group or others");
  // The loader knows an object by the name it was opened under, so the
  // descriptor stays open for good: its number, and so the name, is never
  // reused for another file (a loaded library is never unloaded anyway).
  LoadedLibrary lib = dl_open("/proc/self/fd/" + std::to_string(file.fd.get()));
  if (lib.loaded()) file.fd.release();
  return lib;
}

void* find_symbol(const LoadedLibrary& library, const char* name) {
  // A null handle would mean "the global scope" to dlsym: never pass it.
  if (!library.handle) return nullptr;
  return ::dlsym(library.handle, name);
}

}  // namespace velq::platform
