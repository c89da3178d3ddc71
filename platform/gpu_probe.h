#pragma once
// Dedicated memory of the machine's graphics adapters.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velq::platform {

// The dedicated memory in bytes of each graphics adapter, in enumeration
// order. A configured list (the setting QUILLMERE_GPU_MEMORY, parsed by
// parse_gpu_memory_setting) replaces the probe. Otherwise the VRAM totals
// that the kernel drivers publish in sysfs
// (/sys/class/drm/card<N>/device/mem_info_vram_total) are read; adapters
// whose driver publishes none are not seen.
std::vector<uint64_t> probe_gpu_memory(const std::optional<std::vector<uint64_t>>& configured);

// A comma-separated list of byte counts, or "none" for no adapter: nullopt
// when the text is not a valid list (the caller then probes and says so).
std::optional<std::vector<uint64_t>> parse_gpu_memory_setting(const std::string& text);

// The sysfs probe alone, below the given drm class folder.
std::vector<uint64_t> probe_sysfs_vram(const std::string& drm_folder = "/sys/class/drm");

}  // namespace velq::platform
