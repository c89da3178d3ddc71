#!/usr/bin/env bash
# Installs what the service needs to build and run (nothing for the tests),
# builds in Release and starts the service. Building the service builds the
# vector engine library beside it (build/release/libkvorn.so), where the
# service looks for it first after the system's library folders.
# Arguments are passed to the service (a port number, for instance).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELQ_TESTS=OFF >/dev/null
cmake --build build/release --target velquarin-agent
exec build/release/velquarin-agent "$@"
