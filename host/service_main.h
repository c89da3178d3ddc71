#pragma once

// The machine-wide name that only one running service may hold.
inline constexpr const char* kInstanceGuardName = "Global_duejrle_MyAppMutex";

// Runs the service: refuses a second instance, settles the port and the
// folders, creates the data root, binds the vector engine, starts the
// worker pools, the start-up jobs and the consumer threads, then serves
// HTTP until the process is killed. Returns only with a failure's exit code.
int run_service(int argc, char** argv);
