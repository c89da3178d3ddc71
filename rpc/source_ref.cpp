/*
 * Resolves a method's "source" parameter into a SourceRef and keeps the process-wide vault folder
 * reader that decides whether the vault exists. The reader lives in a function-local static that
 * is replaced under a mutex. vault_folder copies it under the lock and calls the copy after the
 * lock is released, so a slow reader never blocks a replacement or another lookup.
 */
#include "rpc/source_ref.h"

#include <mutex>

#include "common/json_util.h"
#include "library/group_store.h"
#include "platform/file_system.h"
#include "rpc/domain_error.h"

namespace quillmere_rpc {
namespace {

constexpr std::string_view kGroupPrefix = "zotero-group:";
constexpr const char* kGroupIdTooLong =
    "params.source: group id too long (at most 128 bytes, each byte other than A-Z a-z 0-9 . _ : - counting as "
    "three)";

std::mutex& reader_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::function<std::string()>& vault_folder_reader() {
  static std::function<std::string()> reader;
  return reader;
}

std::string vault_folder() {
  std::function<std::string()> reader;
  {
    std::lock_guard lock(reader_mutex());
    reader = vault_folder_reader();
  }
  // With no reader the folder is empty, which obsidian_source_configured takes as no vault.
  return reader ? reader() : std::string();
}

}  // namespace

bool split_group_source(const std::string& name, std::string& groupId) {
  // Example: "zotero-group:" alone (13 bytes) gives false, and "zotero-group:a:b" gives groupId
  // "a:b".
  if (name.size() <= kGroupPrefix.size() || !name.starts_with(kGroupPrefix)) return false;
  // Group ids become store file names; longer ones are no group of ours.
  if (name.size() - kGroupPrefix.size() > kMaxGroupIdBytes) return false;
  groupId = name.substr(kGroupPrefix.size());
  return true;
}

bool obsidian_source_configured() {
  const std::string folder = vault_folder();
  return !folder.empty() && velq::platform::mode_of(folder) >= 0;
}

std::string configured_vault_folder() { return vault_folder(); }

void set_vault_folder_reader(std::function<std::string()> reader) {
  std::lock_guard lock(reader_mutex());
  vault_folder_reader() = std::move(reader);
}

SourceRef resolve_source(const nlohmann::json& params, bool allowAll) {
  const nlohmann::json* source = nullptr;
  if (params.is_object()) {
    if (auto it = params.find("source"); it != params.end()) source = &*it;
  }
  SourceRef ref;
  if (allowAll && (source == nullptr || source->is_null())) {
    ref.all = true;
    ref.name = "all";
    return ref;
  }
  // Without allowAll, a null source fails here just as an absent one does.
  if (source == nullptr || !source->is_string())
    throw DomainError("invalid_params", "params.source (string) is required");

  ref.name = source->get<std::string>();
  // Names match exactly and case-sensitively; "all" without allowAll falls through to
  // "source_unknown".
  if (ref.name == "zotero") return ref;
  if (ref.name == "obsidian") {
    if (!obsidian_source_configured())
      throw DomainError("source_unknown", "unknown source \"obsidian\" (no vault configured)");
    ref.vaultlike = true;
    return ref;
  }
  if (allowAll && ref.name == "all") {
    ref.all = true;
    return ref;
  }
  // Checked before split_group_source, which turns down an overlong id too: without this step such
  // a name would end as "source_unknown" instead of "invalid_params".
  if (ref.name.size() > kGroupPrefix.size() && ref.name.starts_with(kGroupPrefix) &&
      (ref.name.size() - kGroupPrefix.size() > kMaxGroupIdBytes || !group_store_name_fits(ref.name)))
    throw DomainError("invalid_params", kGroupIdTooLong);
  if (split_group_source(ref.name, ref.group_id)) {
    ref.is_group = true;
    return ref;
  }
  // As a JSON string: a NUL or a line break in the name must neither cut the
  // message short nor break the line it is logged on.
  throw DomainError("source_unknown", "unknown source " + velq::dump_json(nlohmann::json(ref.name)));
}

}  // namespace quillmere_rpc
