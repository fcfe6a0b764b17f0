#!/usr/bin/env bash
# AArch64: cross-builds the whole project (library, host adapter, tool, every test) with Debian's
# aarch64-linux-gnu compiler against the arm64 builds of its libraries, and runs it under
# qemu-aarch64: the whole suite, the real models included; then the same fixed set of frames
# through SegProcess natively and under qemu (with dumps off, the fused way, and on, stage by
# stage), and the tool on the sample photos with both models,
# four angles and both input layouts, each compared with x86-64 byte for byte.
# The arm64 libraries are Debian packages unpacked into <prefix>-sysroot (scripts/debian_root.sh;
# nothing is installed). Tests that start another AArch64 program (a copy of themselves, the tool)
# run in a user namespace whose own binfmt_misc hands such programs to qemu
# (scripts/qemu_binfmt.sh); where the kernel does not allow that, they are skipped and say why.
# VMX_TEST_AARCH64_LIBCXX=1 builds and runs everything once more with clang and libc++ for AArch64.
# Needs g++-aarch64-linux-gnu and qemu-user (scripts/setup.sh installs them).
# Usage: scripts/test_aarch64.sh [build-dir-prefix]
set -euo pipefail
cd "$(dirname "$0")/.."
prefix=$(realpath -m "${1:-build-aarch64}")
jobs=$(nproc)
packages=(libxnnpack-dev libxnnpack0 libpthreadpool-dev libpthreadpool0 libcpuinfo0
          libflatbuffers-dev libpng-dev libpng16-16 libjpeg62-turbo-dev libjpeg62-turbo
          zlib1g-dev zlib1g libgtest-dev libgmock-dev libc6 libgcc-s1 libstdc++6
          android-liblog android-liblog-dev nlohmann-json3-dev)

scripts/debian_root.sh arm64 "$prefix-sysroot" "${packages[@]}"
sysroot="$prefix-sysroot/root"
qemu=(qemu-aarch64 -L "$sysroot")
status=0
toolchain=(-DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/aarch64-linux-gnu.cmake"
           -DVMX_AARCH64_SYSROOT="$sysroot")

echo "== AArch64 build =="
cmake -S . -B "$prefix" -G Ninja -DVMX_WERROR=ON "${toolchain[@]}" >/dev/null
cmake --build "$prefix" -j "$jobs"
for product in "$prefix"/{interface,tests/reliability/product}/libVelmorandix.so; do
  aarch64-linux-gnu-readelf -h "$product" | grep -q "Machine: *AArch64" ||
    { echo "$product is not an AArch64 library"; exit 1; }
  exports=$(aarch64-linux-gnu-readelf --dyn-syms --wide "$product" |
    awk '$5 == "GLOBAL" && $7 != "UND" {print $8}' | sort | tr '\n' ' ')
  [ "$exports" = "SegDestroy SegInit SegProcess " ] ||
    { echo "$product exports: $exports"; exit 1; }
done
echo "libVelmorandix.so for AArch64 (over our adapter and over the fake) exports: $exports"
scripts/test_android_bp.sh --sources arm64 "$prefix" || status=1

echo "== AArch64 with the cross compiler and liblog alone =="
# Without the target's libraries the default configure stops at once with one line naming them;
# -DVMX_HOST_ADAPTER=OFF builds the library without the adapter and the tool, with nothing but the
# compiler and the platform's liblog (Debian's arm64 build, in a root of its own).
bare="$prefix-bare"
bare_root="$prefix-liblog"
scripts/debian_root.sh arm64 "$bare_root" android-liblog android-liblog-dev
# Configures expected to stop, each with its one line: without liblog, then without the rest.
expect_refusal() {
  local what=$1 expected=$2
  shift 2
  rm -rf "$bare"
  if log=$(cmake -S . -B "$bare" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/aarch64-linux-gnu.cmake" \
      -DVMX_BUILD_TESTS=OFF "$@" 2>&1); then
    echo "a cross configure without $what succeeded"
    status=1
  elif line=$(grep -- "$expected" <<<"$log"); then
    echo "without $what, configure says:${line}"
  else
    echo "a cross configure without $what failed otherwise:"
    echo "$log"
    status=1
  fi
}
expect_refusal "any arm64 library" 'android-liblog-dev (android/log.h, liblog.so) not found'
expect_refusal "the host adapter's arm64 libraries" '-DVMX_HOST_ADAPTER=OFF to build without them' \
  -DVMX_AARCH64_SYSROOT="$bare_root/root"
rm -rf "$bare"
cmake -S . -B "$bare" -G Ninja -DVMX_WERROR=ON -DVMX_HOST_ADAPTER=OFF -DVMX_BUILD_TESTS=OFF \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/aarch64-linux-gnu.cmake" \
  -DVMX_AARCH64_SYSROOT="$bare_root/root" >/dev/null
cmake --build "$bare" -j "$jobs" >/dev/null
echo "-DVMX_HOST_ADAPTER=OFF builds with the compiler and liblog alone"

# Every test of a build directory under qemu; those that start AArch64 programs through binfmt_misc.
# A frame costs tens of times more under qemu: the soak's time bound (120 s by default) would end
# it before the thousand frames it measures the heap after.
export VMX_SOAK_SECONDS=${VMX_SOAK_SECONDS:-900}
binfmt_why=$(scripts/qemu_binfmt.sh --check "$sysroot" 2>&1) && binfmt=1 || binfmt=0
run_suite() {
  if ((binfmt)); then
    echo "AArch64 programs the tests start go to qemu through a private binfmt_misc"
    scripts/qemu_binfmt.sh "$sysroot" ctest --test-dir "$1" --output-on-failure -j "$jobs"
  else
    echo "skipped: the tests that start another AArch64 program (a copy of themselves, the tool):" \
      "${binfmt_why:-no private binfmt_misc here}"
    ctest --test-dir "$1" --output-on-failure -j "$jobs" -LE starts_built_programs
  fi
}

echo "== the whole suite under qemu-aarch64 =="
run_suite "$prefix" || status=1

# Clang and libc++ for AArch64 as well, when asked for: it doubles this stage's time.
if [ "${VMX_TEST_AARCH64_LIBCXX:-0}" = 1 ]; then
  echo "== AArch64 with libc++ (Clang) under qemu-aarch64 =="
  libcxx="$prefix-libcxx"
  scripts/debian_root.sh arm64 "$libcxx-root" libc++-14-dev libc++1-14 libc++abi-14-dev \
    libc++abi1-14 libunwind-14 libunwind-14-dev
  libcxx_toolchain=("${toolchain[@]}" -DVMX_LIBCXX_ROOT="$libcxx-root/root")
  gtest="$libcxx-gtest"
  if [ ! -f "$gtest/install/lib/cmake/GTest/GTestConfig.cmake" ]; then
    cmake -S /usr/src/googletest -B "$gtest" -G Ninja "${libcxx_toolchain[@]}" \
      -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$gtest/install" -DBUILD_GMOCK=ON >/dev/null
    cmake --build "$gtest" -j "$jobs"
    cmake --install "$gtest" >/dev/null
  fi
  cmake -S . -B "$libcxx" -G Ninja -DVMX_WERROR=ON "${libcxx_toolchain[@]}" \
    -DGTest_DIR="$gtest/install/lib/cmake/GTest" >/dev/null
  cmake --build "$libcxx" -j "$jobs"
  needed=$(aarch64-linux-gnu-readelf -d "$libcxx/tests/pipeline/pipeline_test" | grep NEEDED)
  if grep -q 'libstdc++' <<<"$needed" || ! grep -q 'libc++.so.1' <<<"$needed"; then
    echo "the libc++ build's pipeline_test needs:"
    echo "$needed"
    status=1
  fi
  run_suite "$libcxx" || status=1
fi

echo "== x86-64 against AArch64: output digests and the tool on the sample photos =="
native="$prefix-native"
cmake -S . -B "$native" -G Ninja -DVMX_WERROR=ON >/dev/null
cmake --build "$native" -j "$jobs" --target vmx_output_digest velmorandix-seg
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

photos=(third_party/photos/astronaut.png third_party/photos/camera.png)
out="$prefix/photos"
rm -rf "$out"
runs=()
for model in selfie_segmentation selfie_segmentation_landscape; do
  for angle in 0 90 180 270; do
    for layout in 1 2; do
      runs+=("$model $angle $layout")
    done
  done
done
segment() {
  local arch=$1 model=$2 angle=$3 layout=$4
  local tool=("$native/tools/velmorandix-seg")
  [ "$arch" = aarch64 ] && tool=("${qemu[@]}" "$prefix/tools/velmorandix-seg")
  VMX_ADAPTER_THREADS=1 "${tool[@]}" --model "$PWD/third_party/models/$model.tflite" \
    --angle "$angle" --nn-version "$layout" --quiet --out "$out/$arch/$model-$angle-$layout" \
    "${photos[@]}" || {
    echo "velmorandix-seg ($arch) failed: $model, angle $angle, layout $layout"
    touch "$out/failed"
  }
}
mkdir -p "$out"
for run in "${runs[@]}"; do
  for arch in x86_64 aarch64; do
    # shellcheck disable=SC2086  # the run's three words
    segment "$arch" $run &
    while (($(jobs -rp | wc -l) >= jobs)); do wait -n || true; done
  done
done
wait
if [ ! -e "$out/failed" ]; then
  files=$(cd "$out/x86_64" && find . -name '*.png' | wc -l)
  if [ "$files" -eq $((${#runs[@]} * ${#photos[@]} * 4)) ] &&
      diff -r "$out/x86_64" "$out/aarch64" >/dev/null; then
    echo "tool output identical: ${#runs[@]} runs (2 models, 4 angles, 2 layouts) of" \
      "${#photos[@]} photos, $files images (masks, full masks, overlays, RGB) byte for byte"
  else
    echo "the AArch64 tool writes other images than the x86-64 one ($files images):"
    diff -rq "$out/x86_64" "$out/aarch64" || true
    status=1
  fi
else
  status=1
fi
exit $status
