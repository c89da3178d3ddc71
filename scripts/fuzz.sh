#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build/fuzz, writes their seed
# corpus, and runs each target for the given number of seconds (default 30).
# Findings are written to build/fuzz/artifacts and make the script fail.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
jobs=${VELQ_FUZZ_JOBS:-$(nproc)}
scripts/install-deps.sh fuzz

cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DVELQ_FUZZ=ON -DVELQ_TESTS=OFF >/dev/null
if ! cmake --build build/fuzz -j "$jobs" --target velq_fuzz_seeds fuzz_segment_loader fuzz_term_dict_loader \
    >build/fuzz-build.log 2>&1; then
  tail -n 60 build/fuzz-build.log
  echo "fuzz: the clang build FAILED (build/fuzz-build.log)"
  exit 1
fi

seeds=build/fuzz/seeds
rm -rf "$seeds"
build/fuzz/fuzz/velq_fuzz_seeds "$seeds"
mkdir -p build/fuzz/artifacts

# The targets' scratch files go to a folder of our own, removed after each run.
export TMPDIR="$PWD/build/fuzz/tmp"

run() {
  local target=$1 corpus=$2
  rm -rf "$TMPDIR"
  mkdir -p "build/fuzz/corpus/$corpus" "$TMPDIR"
  local log="build/fuzz/$target.log"
  if "build/fuzz/fuzz/$target" -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix="build/fuzz/artifacts/$target-" \
      "build/fuzz/corpus/$corpus" "$seeds/$corpus" >"$log" 2>&1; then
    echo "fuzz: $target ran ${seconds}s without findings ($(grep -o 'Done [0-9]* runs' "$log"))"
  else
    tail -n 60 "$log"
    echo "fuzz: $target FAILED; see $log and build/fuzz/artifacts"
    exit 1
  fi
  rm -rf "$TMPDIR"
}
run fuzz_segment_loader segment
run fuzz_term_dict_loader term_dict
