#include "host/runtime_install_job.h"

#include "ai/runtime_install.h"
#include "host/service_state.h"

namespace velq {

bool install_local_runtime_packages(const ai::LocalRuntimeConfig& config) {
  const Settings& settings = service_settings();
  auto queue_gpu_add_on = [config] {
    // The network region is read when the job runs, as for every download.
    (void)thread_pool.enqueue([config] {
      ai::download_and_unzip_cuda(config, service_settings().runtime_packages, load_setting(kNetwork));
    });
  };
  return ai::install_runtime_packages(config, settings.runtime_packages, outbound_client(),
                                      load_setting(kNetwork), queue_gpu_add_on);
}

}  // namespace velq
