#!/usr/bin/env bash
# Long soak: two long-lived handles run frames on their own threads while a third thread keeps
# creating and destroying handles (some with a missing model file), for FRAMES frames or SECONDS
# seconds, whichever comes first; fails when the heap in use after the last round exceeds that
# after the first thousand frames. CI runs the same test with 1200 frames inside the suite.
# Usage: scripts/soak.sh [frames] [seconds] [build-dir]   (defaults 20000, 600, build-soak)
# SOAK_SANITIZE=1 builds with AddressSanitizer (leaks are then reported at exit as well).
set -euo pipefail
cd "$(dirname "$0")/.."
frames=${1:-20000}
seconds=${2:-600}
build=${3:-build-soak}
options=(-DVMX_WERROR=ON)
if [ "${SOAK_SANITIZE:-0}" = 1 ]; then
  options+=(-DVMX_SANITIZE=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
fi
cmake -S . -B "$build" -G Ninja "${options[@]}" >/dev/null
cmake --build "$build" --target soak_test
VMX_SOAK_FRAMES=$frames VMX_SOAK_SECONDS=$seconds \
  "$build/tests/reliability/soak_test" --gtest_brief=0 2>&1 | grep -E '^soak:|OK|FAILED|Failure|Expected|Which is' 
exit "${PIPESTATUS[0]}"
