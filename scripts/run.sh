#!/usr/bin/env bash
# The main job: builds the library and runs it through velmorandix-seg on a generated 1920 x 1080
# frame (padded to stride 2048 and scanline 1088, turned by 90 degrees), printing the library's
# log. Results go to out/. Usage: scripts/run.sh [extra velmorandix-seg options]
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target velmorandix-seg

# The host adapter takes any bytes as its model; this file only stands in for one.
mkdir -p out
head -c 4096 /dev/zero | tr '\0' 'v' > out/placeholder.model
build/tools/velmorandix-seg --model "$PWD/out/placeholder.model" --synthetic 1920x1080 \
  --stride 2048 --scanline 1088 --angle 90 --out out "$@"
