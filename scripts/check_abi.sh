#!/usr/bin/env bash
# The ABI of libVelmorandix.so against the baseline checked in, interface/velmorandix.abi (abidw's
# XML of abigail-tools): the exported functions and every record of the public header, with their
# members, offsets and sizes. Only what interface/velmorandix.h declares counts: the instance
# behind the opaque handle and every other internal type may change freely. A changed record,
# size or export makes abidiff print its report and the check fail.
# To change the ABI on purpose, rebuild and write the new baseline, then commit it with the change:
#   scripts/check_abi.sh BUILD_DIR --update
# Needs abigail-tools (scripts/setup.sh installs it) and a build with debug information (the
# default RelWithDebInfo).
# Usage: scripts/check_abi.sh BUILD_DIR [--update]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?usage: $0 BUILD_DIR [--update]}
library="$build/interface/libVelmorandix.so"
baseline=interface/velmorandix.abi
[ -f "$library" ] || { echo "no $library: build the library first"; exit 1; }

# abidw keeps the types defined in the headers of --headers-dir (by file name) and drops the rest.
public=$(mktemp -d)
trap 'rm -rf "$public"' EXIT
cp interface/velmorandix.h "$public/"
abi() {
  abidw --exported-interfaces-only --headers-dir "$public" --drop-private-types \
    --no-corpus-path --no-comp-dir-path --no-show-locs --no-elf-needed --type-id-style hash \
    "$library"
}

if [ "${2:-}" = --update ]; then
  abi >"$baseline"
  echo "wrote $baseline: $(grep -c '<elf-symbol ' "$baseline") functions," \
    "$(grep -c '<class-decl ' "$baseline") records"
  exit 0
fi
abi >"$public/current.abi"
if report=$(abidiff "$baseline" "$public/current.abi"); then
  echo "ABI unchanged against $baseline: $(grep -c '<elf-symbol ' "$baseline") functions," \
    "$(grep -c '<class-decl ' "$baseline") records"
else
  echo "$report"
  echo "libVelmorandix.so's ABI differs from $baseline (scripts/check_abi.sh BUILD_DIR --update" \
    "writes a new baseline when the change is meant)"
  exit 1
fi
