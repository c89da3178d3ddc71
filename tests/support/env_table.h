#pragma once
// An environment lookup over a fixed table, for rules that read settings.

#include <map>
#include <string>

#include "platform/environment.h"

namespace velq::test {

inline platform::EnvLookup env_table(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const std::string& name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

}  // namespace velq::test
