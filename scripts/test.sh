#!/usr/bin/env bash
# The whole test suite: the layout of every source against .clang-format, a plain GCC build and a Clang ASan+UBSan build of every test; from the
# plain build the installed tree with its two consumers (find_package, pkg-config), the ABI against
# its baseline and Android.bp built with mini-soong; a bounded libFuzzer run of each target, the
# multi-threaded tests under ThreadSanitizer, a Clang build of every test against libc++, and the
# AArch64 build of the whole project with every test under qemu, with byte-for-byte comparisons
# of frames and of the tool's photo masks against x86-64.
# Usage: scripts/test.sh [build-dir-prefix]
set -euo pipefail
cd "$(dirname "$0")/.."
prefix=${1:-build}
jobs=$(nproc)

scripts/setup.sh
scripts/fetch_models.sh
scripts/fetch_photos.sh

# Each stage's header, with the time the run has taken so far.
stage() { echo "== $1 == ($((SECONDS / 60)) min $((SECONDS % 60)) s in)"; }

run_suite() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja -DVMX_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}

stage "layout of the sources (clang-format 14)"
scripts/format.sh
stage "plain build (GCC)"
run_suite "$prefix" -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++
stage "installed tree: consumers by find_package and by pkg-config"
scripts/test_install.sh "$prefix"
stage "ABI of libVelmorandix.so against interface/velmorandix.abi"
scripts/check_abi.sh "$prefix"
stage "Android.bp built with mini-soong"
scripts/test_android_bp.sh "$prefix"
stage "AddressSanitizer + UndefinedBehaviorSanitizer build (Clang)"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  run_suite "$prefix-asan" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DVMX_SANITIZE=ON
stage "libFuzzer, 15 s a target"
scripts/fuzz.sh 15 "$prefix-fuzz"
stage "ThreadSanitizer"
scripts/tsan.sh "$prefix-tsan"
stage "libc++ (Clang)"
scripts/test_libcxx.sh "$prefix-libcxx"
stage "AArch64 under qemu"
scripts/test_aarch64.sh "$prefix-aarch64"
stage "done"
