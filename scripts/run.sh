#!/usr/bin/env bash
# The main job: installs what is missing, builds the library and velmorandix-seg, fetches the
# portrait model and two sample photos of people, and segments the photos. The masks, the mask at
# photo size, an overlay and the 488 x 488 RGB image the library returns go to out/photos/.
# Then makes a 5.5 s sample clip from the photos and segments it into out/clip/: an overlay and a
# mask clip, the per-frame CSV, plots and an HTML report (out/clip/sample-report.html).
# Usage: scripts/run.sh [extra velmorandix-seg options for the photos, e.g. --angle 90 or --json]
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
scripts/fetch_models.sh
scripts/fetch_photos.sh
scripts/make_sample_clip.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target velmorandix-seg

model="$PWD/third_party/models/selfie_segmentation.tflite"
mkdir -p out/photos
build/tools/velmorandix-seg --model "$model" \
  --out out/photos "$@" third_party/photos/astronaut.png third_party/photos/camera.png
echo "Results in $PWD/out/photos/"
build/tools/velmorandix-seg --model "$model" --out out/clip third_party/clips/sample.mp4
echo "Report: $PWD/out/clip/sample-report.html"
