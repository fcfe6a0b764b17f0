#!/usr/bin/env bash
# Builds velmorandix-bench and measures, in one run and on one pinned core, the library's frame
# against the same work done with OpenCV and with libyuv, and against the floor (a copy of the
# bytes a frame must read and write); then prints one markdown table.
# Camera mode (the default): each call meets a frame the producer has just rewritten and caches
# swept by 1.5 x the last-level cache of other memory; the handle's resident memory is printed too.
# --hot: Google Benchmark's hot loop over one cached frame, per pipeline and per stage.
# Installs what it needs: libbenchmark-dev, libopencv-dev, libyuv-dev.
# Usage: scripts/bench.sh [build-dir] [bench flags...]
#   scripts/bench.sh                                   camera mode, every configuration
#   scripts/bench.sh build-bench --only=1920x1080 --frames=200
#   scripts/bench.sh build-bench --only=1920x1080 --angles=0,90,270   (default: angles 0 and 90)
#   scripts/bench.sh build-bench --hot --benchmark_filter='1920x1080'
# VMX_BENCH_CORE=N picks the core (default: the one the bench starts on).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-bench}
shift || true

scripts/setup.sh libbenchmark-dev libopencv-dev libyuv-dev

cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVMX_BUILD_BENCH=ON \
  -DVMX_BUILD_TESTS=OFF >/dev/null
cmake --build "$dir" --target velmorandix-bench

core=()
[ -n "${VMX_BENCH_CORE:-}" ] && core=(--cpu="$VMX_BENCH_CORE")
hot=0
for arg in "$@"; do [ "$arg" = "--hot" ] && hot=1; done
if ((hot)); then
  # The hot loop: the median of a few repetitions keeps a busy machine's noise out of the table.
  "$dir/bench/velmorandix-bench" "${core[@]}" --benchmark_min_time=0.1 \
    --benchmark_repetitions=5 --benchmark_report_aggregates_only=true "$@"
else
  "$dir/bench/velmorandix-bench" "${core[@]}" "$@"
fi
