#pragma once
// What index control needs from the process state above this layer: the
// reference manager's data folder (which "/init" may replace while requests
// run), the vault index folder, and the worker pool that runs vault builds.
// Start-up hands each over once, before requests run; tests point them at
// their own folders and runners.

#include <functional>
#include <string>

namespace quillmere_rpc {

// Returns a whole copy of the data folder setting (the host reads it under
// its settings lock). Unset, or an empty value: no library folder.
void set_library_folder_reader(std::function<std::string()> reader);
std::string library_folder();

// The folder a vault build writes its index to; empty until set.
void set_vault_index_dir(std::string dir);
std::string vault_index_dir();

// Hands a job to a worker and returns without waiting for it; throws when
// the job cannot be queued (the job is then dropped unrun). Unset: the job
// runs on the caller's thread before run_in_background returns.
using BackgroundRunner = std::function<void(std::function<void()> job)>;
void set_background_runner(BackgroundRunner runner);
void run_in_background(std::function<void()> job);

}  // namespace quillmere_rpc
