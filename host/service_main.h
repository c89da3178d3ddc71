#pragma once

// Runs the service: reads the settings, refuses a second instance of the
// same name, prepares the data root, binds the vector engine, starts the
// worker pools, the indexes and the start-up jobs, then serves HTTP until
// the process is killed. Returns only with a failure's exit code.
int run_service(int argc, char** argv);
