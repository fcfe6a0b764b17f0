#!/usr/bin/env bash
# Unpacks Debian packages of one architecture into a folder of their own, without installing them:
# apt runs with a private configuration (its own lists, cache and an empty status file, only that
# architecture), `apt-get download` fetches the packages and `dpkg-deb -x` unpacks them. The
# machine's package set is never touched, and nothing needs root. The folder is kept while the
# packages' versions stay the same; absolute symbolic links inside it are made relative, so they
# point into the folder rather than at the machine's own files.
# Usage: scripts/debian_root.sh ARCH DIR PACKAGE...   (the unpacked files end up in DIR/root)
#   e.g. scripts/debian_root.sh arm64 build-aarch64-sysroot libpng-dev libpng16-16
set -euo pipefail
if (($# < 3)); then
  echo "usage: $0 ARCH DIR PACKAGE..." >&2
  exit 2
fi
arch=$1
mkdir -p "$2"
dir=$(cd "$2" && pwd)
shift 2
packages=("$@")
root="$dir/root"
stamp="$dir/root.versions"

state="$dir/apt"
mkdir -p "$state/lists/partial" "$state/cache/archives/partial" "$state/debs"
: >"$state/status"
# The machine's sources and keys, everything else private. As root, apt hands downloads to the
# _apt user, which cannot write here; nothing is installed, so the download stays with us.
cat >"$state/apt.conf" <<EOF
APT::Architecture "$arch";
APT::Architectures { "$arch"; };
Dir::State "$state";
Dir::State::Lists "$state/lists";
Dir::State::status "$state/status";
Dir::Cache "$state/cache";
Dir::Cache::archives "$state/cache/archives";
APT::Sandbox::User "$(id -un)";
EOF
export APT_CONFIG="$state/apt.conf"

if ! apt-get update -qq >"$state/update.log" 2>&1; then
  cat "$state/update.log" >&2
  echo "error: apt-get update for $arch failed (private lists in $state)" >&2
  exit 1
fi
# The file names carry the versions: the same names, the same folder.
if ! uris=$(apt-get download --print-uris "${packages[@]}" 2>"$state/uris.log"); then
  cat "$state/uris.log" >&2
  echo "error: not every package is available for $arch: ${packages[*]}" >&2
  exit 1
fi
versions=$(awk '{print $2}' <<<"$uris" | sort)
if [ -d "$root" ] && [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$versions" ]; then
  echo "Debian $arch packages already unpacked in $root ($(wc -l <<<"$versions") packages)"
  exit 0
fi

echo "Downloading $(wc -l <<<"$versions") Debian $arch packages (not installed) into $root"
rm -f "$state/debs"/*.deb
(cd "$state/debs" && apt-get download -qq "${packages[@]}" >"$state/download.log" 2>&1) || {
  cat "$state/download.log" >&2
  echo "error: apt-get download for $arch failed" >&2
  exit 1
}
rm -rf "$root" "$stamp"
mkdir -p "$root"
for deb in "$state/debs"/*.deb; do
  dpkg-deb -x "$deb" "$root"
done
# Links such as lib/ld-linux-aarch64.so.1 -> /lib/aarch64-linux-gnu/... name the machine's files.
while IFS= read -r -d '' link; do
  target=$(readlink "$link")
  [[ $target == /* ]] || continue
  ln -sfn "$(realpath -m --relative-to="$(dirname "$link")" "$root$target")" "$link"
done < <(find "$root" -type l -print0)
printf '%s\n' "$versions" >"$stamp"
du -sh "$root" | awk -v a="$arch" '{print "Debian " a " packages unpacked: " $1}'
