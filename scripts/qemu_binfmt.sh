#!/usr/bin/env bash
# Runs a command in a user and mount namespace of its own whose private binfmt_misc instance
# hands AArch64 programs to qemu-aarch64, so that an AArch64 program may start another one (a
# test re-executing its own binary, a shell starting the tool) as on the real machine. Needs no
# root and leaves the machine's own binfmt_misc alone: a binfmt_misc mounted inside a user
# namespace is that namespace's own instance (Linux 6.7 and later); older kernels refuse the
# mount, and then this fails with a line naming why.
# Usage: scripts/qemu_binfmt.sh SYSROOT COMMAND [ARG...]   (SYSROOT: loader and libraries)
#        scripts/qemu_binfmt.sh --check SYSROOT            (exit 0 when it works here)
set -euo pipefail
self=$(realpath "$0")

if [ "${1:-}" = --inside ]; then
  shift
  sysroot=$1
  shift
  qemu=$(command -v qemu-aarch64) || { echo "qemu-aarch64 is not installed" >&2; exit 125; }
  mnt=$(mktemp -d)
  if ! mount -t binfmt_misc binfmt_misc "$mnt" 2>/dev/null; then
    echo "this kernel does not let a user namespace mount binfmt_misc of its own" >&2
    exit 125
  fi
  # An ELF64 little-endian executable or shared object for machine 183 (AArch64). Flag F opens
  # qemu now, so the registration holds in whatever namespace the program is started from.
  magic='\x7fELF\x02\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\xb7\x00'
  mask='\xff\xff\xff\xff\xff\xff\xff\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
  if ! printf '%s' ":qemu-aarch64:M::$magic:$mask:$qemu:F" >"$mnt/register" 2>/dev/null; then
    echo "the private binfmt_misc refused to register $qemu" >&2
    exit 125
  fi
  # qemu's -L for the programs started through binfmt_misc.
  export QEMU_LD_PREFIX=$sysroot
  exec "$@"
fi

if [ "${1:-}" = --check ]; then
  sysroot=$(realpath "$2")
  # The sysroot's loader is an AArch64 program; started directly, it runs only through binfmt_misc.
  loader="$sysroot/lib/ld-linux-aarch64.so.1"
  [ -e "$loader" ] || { echo "no AArch64 loader in $sysroot" >&2; exit 1; }
  if ! command -v unshare >/dev/null; then
    echo "unshare (util-linux) is not installed" >&2
    exit 1
  fi
  if ! unshare --user --map-root-user --mount true 2>/dev/null; then
    echo "this machine does not allow unprivileged user namespaces" >&2
    exit 1
  fi
  unshare --user --map-root-user --mount "$self" --inside "$sysroot" "$loader" --help >/dev/null ||
    exit 1
  exit 0
fi

sysroot=$(realpath "$1")
shift
exec unshare --user --map-root-user --mount "$self" --inside "$sysroot" "$@"
