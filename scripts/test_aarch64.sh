#!/usr/bin/env bash
# AArch64: cross-builds the library and the tests that decide its bits (the preprocessing and
# postprocessing unit tests and the pipeline tests), plus the guard-page test of the caller's
# buffers (the vector kernels differ per instruction set), with Debian's aarch64-linux-gnu
# compiler, and runs them under qemu-aarch64; then runs the same fixed set of frames through
# SegProcess natively and under qemu, with dumps off and on, and compares the digests of every
# output and working buffer byte for byte.
# Needs g++-aarch64-linux-gnu and qemu-user (scripts/setup.sh installs them).
# Usage: scripts/test_aarch64.sh [build-dir-prefix]
set -euo pipefail
cd "$(dirname "$0")/.."
prefix=$(realpath -m "${1:-build-aarch64}")
jobs=$(nproc)
sysroot=/usr/aarch64-linux-gnu
qemu=(qemu-aarch64 -L "$sysroot")
tests=(preprocess_test postprocess_test pipeline_test frame_bounds_test)

# GoogleTest for the target, from the sources Debian ships with libgtest-dev.
gtest_build="$prefix-gtest"
if [ ! -f "$gtest_build/install/lib/cmake/GTest/GTestConfig.cmake" ]; then
  cmake -S /usr/src/googletest -B "$gtest_build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/aarch64-linux-gnu.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$gtest_build/install" -DBUILD_GMOCK=ON >/dev/null
  cmake --build "$gtest_build" -j "$jobs"
  cmake --install "$gtest_build" >/dev/null
fi

echo "== AArch64 build =="
# The host adapter (XNNPACK) and the command-line tool (libpng, libjpeg) need Debian libraries that
# cannot be installed for arm64 beside the amd64 ones, so this build leaves them out; the library
# is linked as it ships over the fake adapter instead (vmx_product_over_fake).
cmake -S . -B "$prefix" -G Ninja -DVMX_WERROR=ON -DVMX_HOST_ADAPTER=OFF \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/aarch64-linux-gnu.cmake" \
  -DGTest_DIR="$gtest_build/install/lib/cmake/GTest" >/dev/null
cmake --build "$prefix" -j "$jobs" --target vmx_product_over_fake vmx_output_digest "${tests[@]}"
product="$prefix/tests/reliability/product/libVelmorandix.so"
aarch64-linux-gnu-readelf -h "$product" | grep -q "Machine: *AArch64" ||
  { echo "$product is not an AArch64 library"; exit 1; }
exports=$(aarch64-linux-gnu-readelf --dyn-syms --wide "$product" |
  awk '$5 == "GLOBAL" && $7 != "UND" {print $8}' | sort | tr '\n' ' ')
[ "$exports" = "SegDestroy SegInit SegProcess " ] ||
  { echo "libVelmorandix.so for AArch64 exports: $exports"; exit 1; }
echo "libVelmorandix.so for AArch64 links with nothing undefined and exports: $exports"

echo "== unit and pipeline tests under qemu-aarch64 =="
status=0
for test in "${tests[@]}"; do
  binary=$(find "$prefix/tests" -type f -name "$test" -perm -u+x | head -n 1)
  echo "-- $test"
  # Child-process tests re-execute the binary, which qemu-user cannot do without binfmt_misc.
  if ! "${qemu[@]}" "$binary" --gtest_brief=1 --gtest_filter='-*Fresh*:*Death*' 2>"$prefix/$test.stderr"; then
    tail -n 40 "$prefix/$test.stderr"
    status=1
  fi
done

echo "== output digests: x86-64 against AArch64 =="
native="$prefix-native"
cmake -S . -B "$native" -G Ninja -DVMX_WERROR=ON >/dev/null
cmake --build "$native" -j "$jobs" --target vmx_output_digest
# Once with dumps off (the fused way) and once stage by stage, as the dumpfile property makes it.
# (The property's name is no shell identifier, so env sets it.)
for way in fused stages; do
  with=(env)
  [ "$way" = stages ] && with=(env vendor.camera.kvo.Velmorandix.dumpfile.enable=1)
  "${with[@]}" "$native/tests/reliability/vmx_output_digest" >"$prefix/digests-$way-x86_64.txt"
  "${with[@]}" "${qemu[@]}" "$prefix/tests/reliability/vmx_output_digest" \
    >"$prefix/digests-$way-aarch64.txt"
  if cmp -s "$prefix/digests-$way-x86_64.txt" "$prefix/digests-$way-aarch64.txt"; then
    echo "$way: identical: $(wc -l <"$prefix/digests-$way-x86_64.txt") frames, every buffer byte for byte"
  else
    echo "$way: the AArch64 build computes different bytes:"
    diff "$prefix/digests-$way-x86_64.txt" "$prefix/digests-$way-aarch64.txt" || true
    status=1
  fi
done
# Both ways leave the caller the same frame, RGB image, mask and network input.
if ! cmp -s <(cut -d' ' -f1-16,23-28 "$prefix/digests-fused-x86_64.txt") \
            <(cut -d' ' -f1-16,23-28 "$prefix/digests-stages-x86_64.txt"); then
  echo "the fused way and the stages give the caller different bytes"
  status=1
fi
exit $status
