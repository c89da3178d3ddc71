#include "platform/dynamic_library.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/unique_fd.h"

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
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return refused(errno, path + ": " + std::strerror(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return refused(errno, path + ": " + std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return refused(EINVAL, path + ": not a regular file");
  if (st.st_uid != ::geteuid()) return refused(EPERM, path + ": not owned by the current user");
  if (st.st_mode & (S_IWGRP | S_IWOTH)) return refused(EPERM, path + ": writable by group or others");
  // The loader knows an object by the name it was opened under, so the
  // descriptor stays open for good: its number, and so the name, is never
  // reused for another file (a loaded library is never unloaded anyway).
  LoadedLibrary lib = dl_open("/proc/self/fd/" + std::to_string(fd.get()));
  if (lib.loaded()) fd.release();
  return lib;
}

void* find_symbol(const LoadedLibrary& library, const char* name) {
  // A null handle would mean "the global scope" to dlsym: never pass it.
  if (!library.handle) return nullptr;
  return ::dlsym(library.handle, name);
}

}  // namespace velq::platform
