#!/usr/bin/env bash
# The installed tree as an integrator takes it: `cmake --install` of a build directory into
# BUILD_DIR-install, then the C consumer in tests/install built against it twice, by its CMake
# package (find_package(Velmorandix)) and by pkg-config (velmorandix.pc), and run on one
# synthetic frame through the installed host adapter and the portrait model: both builds must
# succeed and print the same line.
# Usage: scripts/test_install.sh BUILD_DIR [MODEL]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:?usage: $0 BUILD_DIR [MODEL]}")
model=$(realpath "${2:-third_party/models/selfie_segmentation.tflite}")
prefix="$build-install"
consumer="$build-consumer"
status=0

rm -rf "$prefix" "$consumer"
cmake --install "$build" --prefix "$prefix" >/dev/null
for file in include/velmorandix.h lib/libVelmorandix.so share/velmorandix/velmorandix.map \
    lib/pkgconfig/velmorandix.pc lib/cmake/Velmorandix/VelmorandixConfig.cmake \
    lib/cmake/Velmorandix/VelmorandixConfigVersion.cmake lib/libZqNNAdapter.so lib/libhostprop.so; do
  [ -e "$prefix/$file" ] || { echo "cmake --install put no $file in $prefix"; status=1; }
done
echo "installed into $prefix: $(cd "$prefix" && find . -type f | wc -l) files"

echo "consumer by find_package(Velmorandix):"
cmake -S tests/install -B "$consumer/cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$consumer/cmake" >/dev/null
"$consumer/cmake/velmorandix-consumer" "$model" >"$consumer/cmake.txt" 2>"$consumer/cmake.log" ||
  { cat "$consumer/cmake.log"; status=1; }
cat "$consumer/cmake.txt"

echo "consumer by pkg-config (velmorandix.pc):"
export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
# shellcheck disable=SC2046  # pkg-config's words
cc -std=c11 -Wall -Wextra -Werror -o "$consumer/pkg-config-consumer" tests/install/consumer.c \
  $(pkg-config --cflags --libs velmorandix) -Wl,-rpath,"$(pkg-config --variable=libdir velmorandix)"
"$consumer/pkg-config-consumer" "$model" >"$consumer/pkg-config.txt" 2>"$consumer/pkg-config.log" ||
  { cat "$consumer/pkg-config.log"; status=1; }
cat "$consumer/pkg-config.txt"

if [ -s "$consumer/cmake.txt" ] && cmp -s "$consumer/cmake.txt" "$consumer/pkg-config.txt"; then
  echo "both consumers segment the frame alike"
else
  echo "the two consumers differ or printed nothing"
  status=1
fi
exit $status
