#!/usr/bin/env bash
# Builds velmorandix-bench (Google Benchmark) and measures, in one run and on one core, the
# library's frame pipeline and each of its stages against the same work done with OpenCV and with
# libyuv, and against the floor (a copy of the bytes a frame must write); then prints the table.
# Installs what it needs: libbenchmark-dev, libopencv-dev, libyuv-dev.
# Usage: scripts/bench.sh [build-dir] [extra Google Benchmark flags...]
#   e.g. scripts/bench.sh build-bench --benchmark_filter='1920x1080'
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-bench}
shift || true

scripts/setup.sh libbenchmark-dev libopencv-dev libyuv-dev

cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVMX_BUILD_BENCH=ON \
  -DVMX_BUILD_TESTS=OFF >/dev/null
cmake --build "$dir" --target velmorandix-bench

# Every pipeline runs on one thread (OpenCV's own threads are switched off in the binary); the
# median of a few repetitions keeps a busy machine's noise out of the table. Set VMX_BENCH_CORE to
# pin the run to one core on a quiet machine.
pin=()
[ -n "${VMX_BENCH_CORE:-}" ] && pin=(taskset -c "$VMX_BENCH_CORE")
"${pin[@]}" "$dir/bench/velmorandix-bench" --benchmark_min_time=0.1 \
  --benchmark_repetitions=5 --benchmark_report_aggregates_only=true "$@"
