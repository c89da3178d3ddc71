#!/usr/bin/env bash
# Installs what is missing, builds the test configuration (AddressSanitizer +
# UndefinedBehaviorSanitizer), runs each fuzz target of the index loaders for
# 30 seconds and the concurrency tests under ThreadSanitizer (scripts/tsan.sh),
# then runs every test through CTest (last, so its summary closes the output).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh test
scripts/check-layers.sh
jobs=$(nproc)
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELQ_SANITIZE=ON >/dev/null
cmake --build build/test -j "$jobs"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
scripts/fuzz.sh 30
# Its own ThreadSanitizer build in build/tsan.
scripts/tsan.sh >build/tsan.log 2>&1 || { tail -n 80 build/tsan.log; echo "ThreadSanitizer run FAILED (build/tsan.log)"; exit 1; }
echo "tsan: $(grep -E '^\[  PASSED  \]' build/tsan.log | paste -sd ' ')"
ctest --test-dir build/test --output-on-failure -j "$jobs" "$@"
