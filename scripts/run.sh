#!/usr/bin/env bash
# The main job: installs what is missing, builds the library and velmorandix-seg, fetches the
# portrait model and two sample photos of people, and segments the photos. The masks, the mask at
# photo size, an overlay and the 488 x 488 RGB image the library returns go to out/photos/.
# Usage: scripts/run.sh [extra velmorandix-seg options, e.g. --angle 90 or --json]
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
scripts/fetch_models.sh
scripts/fetch_photos.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target velmorandix-seg

mkdir -p out/photos
build/tools/velmorandix-seg --model "$PWD/third_party/models/selfie_segmentation.tflite" \
  --out out/photos "$@" third_party/photos/astronaut.png third_party/photos/camera.png
echo "Results in $PWD/out/photos/"
