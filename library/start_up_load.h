#pragma once
// Waiting for the start-up load of the indexes a reader needs. The service
// listens before the loads end, and until then each index is the empty one
// of first use: a search, a grep or a page read answered from it would call
// stored items missing. Every reader of an index that a request or a queued
// job starts (the JSON-RPC methods, "/searchContext", the agent's collection
// search) waits here first.
//
// The loads always end (a failed load still sets its latch), so a wait is
// bounded only to keep a request from hanging on a very slow disk.

#include <chrono>
#include <stdexcept>
#include <string>

#include "common/ready_latch.h"

namespace velq {

// How long a request waits for a start-up load before it is told to ask again.
inline constexpr std::chrono::seconds kStartUpLoadWait{30};

// Thrown when a load has not ended within the wait; the text says which
// index is still loading.
class IndexStillLoading : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Returns once loaded is set; throws IndexStillLoading naming indexName when
// it is not within wait.
void wait_for_start_up_load(const ReadyLatch& loaded, const std::string& indexName,
                            std::chrono::milliseconds wait = kStartUpLoadWait);

// Waits, within one wait in all, for the loads of the indexes that a source
// name reads, as index_for_source chooses them: "obsidian" the vault index,
// "all" the library's and the vault's, any other name (the library, its
// private index, a group, whose pages live in the library index) the
// library's.
void wait_for_source_load(const std::string& source, std::chrono::milliseconds wait = kStartUpLoadWait);

// The library's load alone (both library indexes load together).
void wait_for_library_load(std::chrono::milliseconds wait = kStartUpLoadWait);

}  // namespace velq
