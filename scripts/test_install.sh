#!/usr/bin/env bash
# The installed tree as an integrator takes it: `cmake --install` of a build directory into
# BUILD_DIR-install, then the C consumer in tests/install built against it twice, by its CMake
# package (find_package(Velmorandix)) and by pkg-config (velmorandix.pc), and run on one
# synthetic frame through the installed host adapter and the portrait model: both builds must
# succeed and print the same line. Then the README's example program, taken from the README as
# it stands, built by pkg-config and run on a sample photo laid out as a padded camera frame, so
# that the example cannot drift from the installed header.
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

echo "the README's example (seg_frame.c) by pkg-config:"
example="$consumer/seg_frame.c"
# The first C fence after the marker comment, up to its closing fence.
awk '/^<!-- example: seg_frame\.c/ { marked = 1; next }
     marked && !inside && /^```c$/ { inside = 1; next }
     inside && /^```$/ { exit }
     inside { print }' README.md >"$example"
photo=third_party/photos/astronaut.png
read -ra pc_flags <<<"$(pkg-config --cflags --libs velmorandix)"
if [ ! -s "$example" ]; then
  echo "README.md holds no C fence after its <!-- example: seg_frame.c --> marker"
  status=1
elif ! cc -std=c11 -Wall -Wextra -Werror -pedantic -o "$consumer/seg_frame" "$example" \
    "${pc_flags[@]}" -Wl,-rpath,"$(pkg-config --variable=libdir velmorandix)"; then
  echo "the README's example does not build against the installed tree"
  status=1
elif [ ! -f "$photo" ]; then
  echo "no $photo to run the README's example on: run scripts/fetch_photos.sh"
  status=1
else
  # The example's frame: 1920 x 1080 in rows of 2048 bytes, chroma from row 1088.
  ffmpeg -v error -y -i "$photo" -vf scale=1920:1080,pad=2048:1088 -pix_fmt nv12 -f rawvideo \
    "$consumer/frame.nv12"
  if "$consumer/seg_frame" "$consumer/frame.nv12" "$model" >"$consumer/seg_frame.txt" \
      2>"$consumer/seg_frame.log"; then
    cat "$consumer/seg_frame.txt"
    # The astronaut fills about half of the picture; a mask of almost nothing means the example
    # hands the outputs over wrongly.
    if ! awk '$1 == "person" && $3 == "of" { share = $2 + 0 } END { exit !(share >= 10 && share <= 90) }' \
        "$consumer/seg_frame.txt"; then
      echo "the README's example found no person in the photo"
      status=1
    fi
  else
    cat "$consumer/seg_frame.txt" "$consumer/seg_frame.log"
    echo "the README's example failed on the photo's frame"
    status=1
  fi
fi
exit $status
