#pragma once
// The index control methods besides the group pushes (group_push.h):
// starting a scan of the library's storage folder or a vault build, adding
// new vault notes, forgetting a group, and a source's indexing state. Each
// resolves "source" first, with "all" refused.

#include <nlohmann/json.hpp>
#include <string>

#include "ingest/library_folder.h"

namespace quillmere_rpc {

// The folder a library scan walks; the same rule as "/init".
using velq::library_storage_folder;

// "buildIndex". A group: "invalid_params" "buildIndex applies to the local
// source only". The vault: queues a build (a full rebuild when "force" is the
// boolean true) with run_in_background and answers {"started": true} at
// once, or {"started": false} while another vault build runs. The library:
// scans the storage folder inside the request and queues the batch;
// {"started": false} while a batch waits or is indexed, while another scan
// of this method runs, or when the scan found nothing.
nlohmann::json rpc_build_index(const nlohmann::json& params);

// "updateIndex": for the vault, adds new notes on the request's thread and
// answers {"updated": n} (-1 when the vault folder is empty or missing);
// {"updated": 0} for other sources and while a vault build runs. n counts
// the notes added, or, when more, the notes the build made visible (notes
// the index held unseen in its writable segment are shown by the build's
// seal: they are restored, and updated too).
// An exception of the build propagates (the client hears core_error) after
// the build flag is cleared and the vault cache dropped.
nlohmann::json rpc_update_index(const nlohmann::json& params);

// "deleteGroupIndex": removes the group's store file (a missing one
// included) and answers {"deleted": true}; the group's pages stay in the
// library index. Other sources: "invalid_params" "deleteGroupIndex applies to
// zotero-group sources only".
nlohmann::json rpc_delete_group_index(const nlohmann::json& params);

// "indexStatus": {"docs", "message": null, "source", "status"}:
//   group    "ready" with the stored item count when its store file exists,
//            else "missing" with null;
//   vault    "building" while the start-up load of the vault index has not
//            ended or a vault build runs, else "missing" below one note,
//            else "ready"; docs: the note count;
//   library  "building" while the start-up load of the library indexes has
//            not ended or a batch waits or is indexed, else "missing" below
//            one document, else "ready"; docs: the document count.
nlohmann::json rpc_index_status(const nlohmann::json& params);

}  // namespace quillmere_rpc
