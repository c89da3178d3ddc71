#!/usr/bin/env bash
# The index crash test at length (not run by CI, which runs its short form):
# 200 kills by default, each while a thread of the child is inside write,
# fsync, rename or ftruncate, each followed by a reload, a seal and a strict
# check of the folder. Builds without sanitizers into build/crash so that the
# growing index stays quick to check. Arguments: [kills] [seconds allowed].
set -euo pipefail
cd "$(dirname "$0")/.."
kills=${1:-200}
seconds=${2:-3600}
cmake -S . -B build/crash -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/crash -j "${VELQ_JOBS:-4}" --target velq_textindex_tests
VELQ_CRASH_KILLS=$kills VELQ_CRASH_SECONDS=$seconds \
  build/crash/tests/velq_textindex_tests --gtest_filter='IndexCrash.*' 2>&1 |
  grep -v '^\[Index\]'
