/*
 * Environment access behind EnvLookup. non_empty treats an empty value as unset, and home_folder
 * and public_folder chain such lookups, falling back to the passwd entry of the real user id only
 * when no variable helps. environment_with copies the live environ, drops every entry named in set
 * or remove, then appends set's entries, so replaced variables come after the untouched ones.
 */
#include "platform/environment.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

// POSIX leaves declaring environ to the program that uses it.
extern char** environ;

namespace velq::platform {
namespace {

std::optional<std::string> passwd_home() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when the system gives no bound, and 16384 bytes are used then.
  std::string buf(size > 0 ? static_cast<size_t>(size) : 16384, '\0');
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found || !found->pw_dir ||
      !*found->pw_dir)
    return std::nullopt;
  return std::string(found->pw_dir);
}

// The text before the first '='; an entry without one is its own name.
std::string_view entry_name(std::string_view entry) { return entry.substr(0, entry.find('=')); }

}  // namespace

std::optional<std::string> non_empty(const EnvLookup& env, const std::string& name) {
  auto v = env(name);
  if (v && !v->empty()) return v;
  return std::nullopt;
}

std::optional<std::string> env_value(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

const EnvLookup& process_env() {
  // Built on the first call; every caller gets the same object.
  static const EnvLookup lookup = [](const std::string& name) { return env_value(name); };
  return lookup;
}

std::vector<std::string> environment_with(const std::vector<std::pair<std::string, std::string>>& set,
                                          const std::vector<std::string>& remove) {
  std::vector<std::string> out;
  auto overridden = [&](std::string_view name) {
    return std::any_of(set.begin(), set.end(), [&](const auto& kv) { return kv.first == name; }) ||
           std::find(remove.begin(), remove.end(), name) != remove.end();
  };
  for (char** e = environ; e && *e; ++e)
    if (!overridden(entry_name(*e))) out.emplace_back(*e);
  for (const auto& [name, value] : set) out.push_back(name + "=" + value);
  return out;
}

std::optional<std::string> home_folder(const EnvLookup& env) {
  if (auto v = non_empty(env, "USERPROFILE")) return v;
  if (auto v = non_empty(env, "HOME")) return v;
  return passwd_home();
}

std::optional<std::string> public_folder(const EnvLookup& env) {
  if (auto v = non_empty(env, "PUBLIC")) return v;
  return home_folder(env);
}

}  // namespace velq::platform
