#pragma once
// The package stages of the local runtime's installation job, with the
// service's settings: the release package through the outbound client, the
// server package, the embedding package, and the GPU add-on job queued on
// thread_pool when the new server folder lacks it.

#include "ai/local_runtime_config.h"

namespace velq {

// Runs the stages in order. False when the installation ends early (no
// release package, or a prerequisite of the download program missing): the
// job then neither starts the embedding server nor opens the vector tables.
bool install_local_runtime_packages(const ai::LocalRuntimeConfig& config);

}  // namespace velq
