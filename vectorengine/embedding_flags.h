#pragma once
// Readiness of the local embedding server, written by the start-up
// installation job and read by requests and jobs.

#include <atomic>

namespace velq {

// Set once the embedding server was found listening or was started; stays
// set for the run even when the server later fails (its users then meet a
// failed request). Requests read it before they call the server.
extern std::atomic<bool> is_embedding_server_ok;
// The embedding server program and its model are both in place.
extern std::atomic<bool> is_embedding_package_downloaded;

}  // namespace velq
