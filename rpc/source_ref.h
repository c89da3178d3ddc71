#pragma once
// The "source" parameter of a method, resolved:
//   "zotero"                   the local library (no flag)
//   "obsidian"                 the notes vault (vaultlike), only when a vault
//                              folder is configured and exists
//   "zotero-group:<id>"        a group library (is_group, group_id = <id>)
//   "all", or none             every source (all), only where allowed
// resolve_source is each method's first check, before any other parameter.

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

namespace quillmere_rpc {

struct SourceRef {
  bool is_group = false;
  bool vaultlike = false;
  bool all = false;
  std::string group_id;  // of a group library, else empty
  std::string name;      // as sent; "all" when none was sent
};

// allowAll: absent or null "source" and the name "all" select every source.
// Throws DomainError:
//   "invalid_params" "params.source (string) is required" (absent or null
//     where "all" is not allowed, or not a string);
//   "source_unknown" "unknown source \"obsidian\" (no vault configured)";
//   "invalid_params" "params.source: group id too long (...)" for a group
//     id past kMaxGroupIdBytes, or whose store file name would pass the file
//     system's limit;
//   "source_unknown" "unknown source \"<name>\"" for any other name, the
//     name written as a JSON string (control bytes escaped, invalid UTF-8
//     replaced).
SourceRef resolve_source(const nlohmann::json& params, bool allowAll);

// The longest group id a source name may carry.
inline constexpr size_t kMaxGroupIdBytes = 128;

// True when name is "zotero-group:" followed by 1 to kMaxGroupIdBytes bytes;
// groupId is everything after the prefix (further colons included).
bool split_group_source(const std::string& name, std::string& groupId);

// True when the vault folder setting is not empty and names an existing
// file-system entry.
bool obsidian_source_configured();
// The vault folder setting as the reader gives it (empty when unset).
std::string configured_vault_folder();

// Where the vault folder setting is read from (it lives with the process
// state, above this layer, and "/init" may replace it). Unset: no vault.
void set_vault_folder_reader(std::function<std::string()> reader);

}  // namespace quillmere_rpc
