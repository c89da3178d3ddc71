/*
 * Probed adapter memories become numbered GpuInfo entries, sorted under gpus_mutex with the most
 * usable memory first; first_gpu returns a copy of the head, or nothing when no adapter was
 * accepted.
 */
#include "ai/gpu_info.h"

#include <algorithm>

#include "platform/gpu_probe.h"

namespace velq::ai {

std::vector<GpuInfo> gpus_of_this_device;
std::mutex gpus_mutex;

bool compare(const GpuInfo& a, const GpuInfo& b) { return a.usable_memory > b.usable_memory; }

void getGpuInfo(std::vector<GpuInfo>& gpus, const std::optional<std::vector<uint64_t>>& configured_memory) {
  int32_t accepted = 0;
  for (uint64_t memory : platform::probe_gpu_memory(configured_memory)) {
    if (memory == 0) continue;
    // Both memory fields get the probed size; probed 0, 8G and 4G give id 0 to 8G and id 1 to 4G.
    gpus.push_back({accepted++, memory, memory});
  }
}

void fill_gpus_of_this_device(const std::optional<std::vector<uint64_t>>& configured_memory) {
  std::lock_guard lock(gpus_mutex);
  gpus_of_this_device.clear();
  getGpuInfo(gpus_of_this_device, configured_memory);
  // Stable: adapters of equal memory keep their enumeration order.
  std::stable_sort(gpus_of_this_device.begin(), gpus_of_this_device.end(), compare);
}

std::optional<GpuInfo> first_gpu() {
  std::lock_guard lock(gpus_mutex);
  if (gpus_of_this_device.empty()) return std::nullopt;
  return gpus_of_this_device.front();
}

}  // namespace velq::ai
