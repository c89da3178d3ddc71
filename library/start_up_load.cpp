/*
 * Bounded waits for start-up index loads: a latch that is not set in time becomes
 * IndexStillLoading, and a source's wait spreads one time budget over the indexes it reads.
 */
#include "library/start_up_load.h"

#include "library/obsidian_vault.h"
#include "textindex/global_indexes.h"

namespace velq {

void wait_for_start_up_load(const ReadyLatch& loaded, const std::string& indexName, std::chrono::milliseconds wait) {
  if (!loaded.wait_for(wait))
    throw IndexStillLoading("the " + indexName + " index is still loading; ask again in a moment");
}

void wait_for_library_load(std::chrono::milliseconds wait) {
  wait_for_start_up_load(indexes_loaded(), "library", wait);
}

void wait_for_source_load(const std::string& source, std::chrono::milliseconds wait) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  if (source != "obsidian") wait_for_library_load(wait);
  if (source != "obsidian" && source != "all") return;
  const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  // The vault gets only the time the library wait left over. With a wait of 30 s and a library
  // load that took 12 s, the vault wait is 18 s; it is 0 ms once the library has used all of it.
  wait_for_start_up_load(vault_index_loaded(), "vault", spent < wait ? wait - spent : std::chrono::milliseconds(0));
}

}  // namespace velq
