#!/usr/bin/env bash
# The planned resize against the reference over the whole sweep of source sizes: every width and
# height from 2 to 800 in steps of 7 (13,225 sizes), tight and padded, four pixel patterns (random,
# all 255, multiples of 61, gradients), each on the first frame of its size and fully planned,
# byte for byte, with the source ending at an unreadable page. The test command runs a share of
# it; this runs all of it (about ten minutes on one core), natively, or for AArch64 under qemu with
# --aarch64 (build-aarch64 must exist: scripts/test_aarch64.sh makes it; hours).
# Usage: scripts/resize_sweep.sh [--aarch64] [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${1:-}" = "--aarch64" ]; then
  dir=${2:-build-aarch64}
  [ -x "$dir/tests/preprocess/preprocess_test" ] || { echo "no $dir: run scripts/test_aarch64.sh"; exit 1; }
  root=$(realpath "$dir-sysroot/root")
  VMX_RESIZE_SWEEP=1 qemu-aarch64 -L "$root" "$dir/tests/preprocess/preprocess_test" \
    --gtest_filter=PlannedResize.WholeSweepOfSizes
  exit
fi
dir=${1:-build}
scripts/setup.sh
cmake -S . -B "$dir" -G Ninja >/dev/null
cmake --build "$dir" --target preprocess_test
VMX_RESIZE_SWEEP=1 "$dir/tests/preprocess/preprocess_test" --gtest_filter=PlannedResize.WholeSweepOfSizes
