#!/usr/bin/env bash
# Builds and runs the whole test suite twice: a plain GCC build, then a Clang build with
# AddressSanitizer and UndefinedBehaviorSanitizer. Usage: scripts/test.sh [build-dir-prefix]
set -euo pipefail
cd "$(dirname "$0")/.."
prefix=${1:-build}
jobs=$(nproc)

scripts/setup.sh
scripts/fetch_models.sh
scripts/fetch_photos.sh

run_suite() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja -DVMX_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}

echo "== plain build (GCC) =="
run_suite "$prefix" -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++
echo "== AddressSanitizer + UndefinedBehaviorSanitizer build (Clang) =="
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  run_suite "$prefix-asan" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DVMX_SANITIZE=ON
