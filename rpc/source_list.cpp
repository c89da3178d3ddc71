/*
 * Builds the "listSources" answer from three entry builders: the library first, the vault only
 * when obsidian_source_configured holds, then one group entry per name from group_store_sources.
 * Only the status fields read live state: the start-up load events, the vault build flag and the
 * document and note counts.
 */
#include "rpc/source_list.h"

#include <string>

#include "library/group_store.h"
#include "library/obsidian_vault.h"
#include "rpc/source_ref.h"
#include "rpc/vault_build.h"
#include "textindex/global_indexes.h"

namespace quillmere_rpc {
namespace {

using nlohmann::json;

json library_entry() {
  // Until the start-up load ends the count is not the library's: a plug-in
  // asking at once must not take an indexed library for an empty one.
  const char* status = !velq::indexes_loaded().is_set() ? "building" : get_total_docs() < 1 ? "unavailable" : "ready";
  // Example: once loaded, 0 documents give "unavailable" and 1 or more give "ready".
  return {{"name", "zotero"},
          {"displayName", "Zotero Library"},
          {"type", "zotero"},
          {"status", status},
          {"writable", false},
          {"targets", json::array({"items", "annotations", "notes"})},
          {"browseModes", json::array({"collections", "tags", "items"})},
          {"capabilities", json::array({"search", "passages", "fulltext", "grep"})}};
}

json vault_entry() {
  const char* status = "ready";
  // The load event is checked before the note count, so a vault still loading never reads as
  // "unavailable".
  if (obsidian_build_running.load() || !velq::vault_index_loaded().is_set())
    status = "building";
  else if (quillmere_obsidian_note_count() < 1)
    status = "unavailable";
  return {{"name", "obsidian"},
          {"displayName", "Obsidian Vault"},
          {"type", "vault"},
          {"status", status},
          {"writable", false},
          {"targets", json::array({"items"})},
          {"browseModes", json::array({"folders", "tags", "items"})},
          {"capabilities", json::array({"search", "passages", "fulltext", "mixed-search", "grep"})}};
}

// No state is read for a group: every name group_store_sources gives is listed the same way, the
// name doubling as the display name.
json group_entry(const std::string& name) {
  return {{"name", name},
          {"displayName", name},
          {"type", "zotero-group"},
          {"status", "ready"},
          {"writable", false},
          {"targets", json::array({"items", "annotations", "notes"})},
          {"capabilities", json::array({"search", "browse", "grep"})}};
}

}  // namespace

json rpc_list_sources(const json&) {
  json sources = json::array({library_entry()});
  if (obsidian_source_configured()) sources.push_back(vault_entry());
  for (const std::string& name : group_store_sources()) sources.push_back(group_entry(name));
  return {{"sources", std::move(sources)}};
}

}  // namespace quillmere_rpc
