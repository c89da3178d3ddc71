#pragma once
// The local model runtime's view of the published settings.

#include "ai/local_runtime_config.h"

namespace velq {

// Built once from service_settings() on first use (after publication).
const ai::LocalRuntimeConfig& local_runtime_config();

}  // namespace velq
