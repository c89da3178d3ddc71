/*
 * Copies the published settings into the runtime config once, on the first call. C++ runs the
 * static's initializer a single time even when first calls race, and settings changed afterwards
 * never reach the copy.
 */
#include "host/local_runtime.h"

#include "host/service_state.h"

namespace velq {

const ai::LocalRuntimeConfig& local_runtime_config() {
  static const ai::LocalRuntimeConfig config = [] {
    const Settings& s = service_settings();
    ai::LocalRuntimeConfig c;
    c.data_root = s.folders.data_root;
    c.public_folder = s.public_folder;
    c.llm_server_port = s.llm_server_port;
    c.embedding_server_port = s.embedding_server_port;
    c.server_stop_timeout = std::chrono::seconds(s.server_stop_timeout_s);
    c.download_stall_timeout = std::chrono::seconds(s.download_stall_timeout_s);
    c.mirror_url = s.model_mirror_url;
    return c;
  }();
  return config;
}

}  // namespace velq
