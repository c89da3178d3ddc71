#pragma once
// "listSources": the sources the service can answer for and their state.

#include <nlohmann/json.hpp>

namespace quillmere_rpc {

// {"sources": [...]}: the library; the vault when its folder is configured;
// then one entry per group store file, in ascending byte order of the file
// names (the store folder is the only record of which groups exist). Each
// entry: "name", "displayName", "type", "status", "writable" (false),
// "targets", "capabilities", and "browseModes" (not for groups). Status:
// the library "unavailable" before its first indexed document, else
// "ready"; the vault "building" while a vault build runs, else
// "unavailable" without notes, else "ready"; a group "ready". Reads no
// parameter.
nlohmann::json rpc_list_sources(const nlohmann::json& params);

}  // namespace quillmere_rpc
