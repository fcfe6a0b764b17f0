#!/usr/bin/env bash
# Fetches two public sample photos for velmorandix-seg, astronaut.png (a person) and camera.png (a
# person with a camera), from the data files of Debian's scikit-image package: the package is only
# downloaded and unpacked into a temporary directory, never installed. Kept out of git.
# Usage: scripts/fetch_photos.sh [DIR]   (default third_party/photos; relative to the repository)
set -euo pipefail
cd "$(dirname "$0")/.."

dir=${1:-third_party/photos}
declare -A sha256=(
  [astronaut.png]=88431cd9653ccd539741b555fb0a46b61558b301d4110412b5bc28b5e3ea6cb5
  [camera.png]=b0793d2adda0fa6ae899c03989482bff9a42d3d5690fc7e3648f2795d730c23a
)
# The data files have moved between the architecture-independent package and the -lib one across
# Debian releases: look in each.
candidates=(python3-skimage python3-skimage-lib)

photo_ok() {
  [ -f "$dir/$1" ] && [ "$(sha256sum "$dir/$1" | cut -d' ' -f1)" = "${sha256[$1]}" ]
}

missing=()
for f in "${!sha256[@]}"; do
  photo_ok "$f" || missing+=("$f")
done
if ((${#missing[@]} == 0)); then
  echo "Photos already in $dir"
  exit 0
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# apt drops privileges to _apt for downloads; that user must be able to write the directory.
chmod 0777 "$tmp"

if ! apt-cache show "${candidates[0]}" >/dev/null 2>&1; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
fi

mkdir -p "$dir"
for pkg in "${candidates[@]}"; do
  ((${#missing[@]})) || break
  apt-cache show "$pkg" >/dev/null 2>&1 || continue
  echo "Downloading the Debian package $pkg (not installed)"
  (cd "$tmp" && apt-get download -qq "$pkg" 2>/dev/null) || {
    echo "warning: apt-get download $pkg failed" >&2
    continue
  }
  debs=("$tmp/${pkg}"_*.deb)
  deb=${debs[0]}
  [ -f "$deb" ] || continue
  still=()
  for f in "${missing[@]}"; do
    member=$(dpkg-deb -c "$deb" | awk '{print $NF}' | grep "/skimage/data/$f\$" | head -n1 || true)
    if [ -z "$member" ]; then
      still+=("$f")
      continue
    fi
    rm -rf "$tmp/x" && mkdir "$tmp/x"
    dpkg-deb -x "$deb" "$tmp/x"
    actual=$(sha256sum "$tmp/x/$member" | cut -d' ' -f1)
    if [ "$actual" != "${sha256[$f]}" ]; then
      echo "error: $f from $pkg has sha256 $actual, expected ${sha256[$f]}" >&2
      exit 1
    fi
    cp "$tmp/x/$member" "$dir/$f"
    echo "  $f"
  done
  missing=("${still[@]+"${still[@]}"}")
done

if ((${#missing[@]})); then
  echo "error: not found in ${candidates[*]}: ${missing[*]}" >&2
  exit 1
fi
echo "Photos in $dir:"
(cd "$dir" && sha256sum astronaut.png camera.png)
