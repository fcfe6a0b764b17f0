#!/usr/bin/env bash
# Fetches the person-segmentation models the host adapter runs: the Apache-2.0 portrait and
# landscape selfie-segmentation models of an npm package, kept out of git.
# Usage: scripts/fetch_models.sh [DIR]   (default third_party/models)
set -euo pipefail

# A directory given on the command line is taken from where the script was called.
if [ $# -ge 1 ]; then
  mkdir -p "$1"
  dir=$(cd "$1" && pwd)
fi
cd "$(dirname "$0")/.."
dir=${dir:-third_party/models}
package="@mediapipe/selfie_segmentation@0.1.1675465747"
portrait=selfie_segmentation.tflite
landscape=selfie_segmentation_landscape.tflite
portrait_sha256=8d13b7fae74af625c641226813616a2117bd6bca19eb3b75574621fc08557f27
record="$dir/SHA256SUMS"

portrait_ok() {
  [ -f "$dir/$portrait" ] &&
    [ "$(sha256sum "$dir/$portrait" | cut -d' ' -f1)" = "$portrait_sha256" ]
}
# The landscape model has no published checksum: the one recorded at the first fetch guards it.
landscape_ok() {
  [ -f "$dir/$landscape" ] && [ -f "$record" ] &&
    (cd "$dir" && grep " $landscape\$" SHA256SUMS | sha256sum --check --status)
}

if portrait_ok && landscape_ok; then
  echo "Models already in $dir"
  exit 0
fi

if ! command -v npm >/dev/null 2>&1; then
  echo "Installing nodejs and npm"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq nodejs npm
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
echo "Fetching $package"
if ! npm install --prefix "$tmp" --no-save --no-audit --no-fund --ignore-scripts --loglevel=error \
  "$package" >/dev/null; then
  echo "error: npm could not install $package" >&2
  exit 1
fi
src="$tmp/node_modules/@mediapipe/selfie_segmentation"
for f in "$portrait" "$landscape"; do
  if [ ! -f "$src/$f" ]; then
    echo "error: $f is not in $package" >&2
    exit 1
  fi
done

actual=$(sha256sum "$src/$portrait" | cut -d' ' -f1)
if [ "$actual" != "$portrait_sha256" ]; then
  echo "error: $portrait has sha256 $actual, expected $portrait_sha256" >&2
  exit 1
fi

mkdir -p "$dir"
cp "$src/$portrait" "$src/$landscape" "$dir/"
# The package ships no licence file; its package.json states Apache-2.0.
cp "$src/package.json" "$dir/selfie_segmentation.package.json"
(cd "$dir" && sha256sum "$portrait" "$landscape" >SHA256SUMS)
echo "Models in $dir:"
cat "$record"
