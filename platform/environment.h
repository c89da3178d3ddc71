#pragma once
// The process environment and the user's folders.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velq::platform {

// Looks a variable up: nullopt when unset, the value (possibly empty) when
// set. The service's settings are read through one of these once, at
// start-up; tests hand them a table instead of the real
// environment. Layers below host/ take settings as values instead of reading
// the environment.
using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;

// The real process environment. Read-only: the service never calls setenv
// once threads exist (a child's environment is passed to spawn_process).
std::optional<std::string> env_value(const std::string& name);
const EnvLookup& process_env();

// The variable's value when it is set and not empty; an empty value counts
// as unset.
std::optional<std::string> non_empty(const EnvLookup& env, const std::string& name);

// A copy of our whole environment ("NAME=value" entries), with the given
// entries set or replaced and the named ones removed; for a child's envp.
std::vector<std::string> environment_with(const std::vector<std::pair<std::string, std::string>>& set,
                                          const std::vector<std::string>& remove = {});

// The user's home folder: USERPROFILE when set and not empty, else HOME when
// set and not empty, else the home folder of the user's passwd entry;
// nullopt when none is known.
std::optional<std::string> home_folder(const EnvLookup& env);

// The public documents base: PUBLIC when set and not empty, else the home
// folder.
std::optional<std::string> public_folder(const EnvLookup& env);

}  // namespace velq::platform
