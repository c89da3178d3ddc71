#pragma once
// The graphics adapters that can hold a model, largest first.

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace velq::ai {

struct GpuInfo {
  int32_t id = 0;  // index among the accepted adapters, in enumeration order
  uint64_t dedicated_memory = 0;
  uint64_t usable_memory = 0;
};

// a before b when a has more usable memory.
bool compare(const GpuInfo& a, const GpuInfo& b);

// Appends the adapters with dedicated memory (the platform probe, or the
// configured list that replaces it) to gpus; adapters without any are
// skipped and take no id.
void getGpuInfo(std::vector<GpuInfo>& gpus, const std::optional<std::vector<uint64_t>>& configured_memory);

// Filled and sorted once at start-up, then only read. gpus_mutex is held for
// the whole fill and sort, so a reader sees either nothing or the sorted list.
extern std::vector<GpuInfo> gpus_of_this_device;  // guarded by gpus_mutex
extern std::mutex gpus_mutex;

void fill_gpus_of_this_device(const std::optional<std::vector<uint64_t>>& configured_memory);
// The adapter a model is placed on: the first of the sorted list.
std::optional<GpuInfo> first_gpu();

}  // namespace velq::ai
