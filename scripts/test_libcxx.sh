#!/usr/bin/env bash
# libc++: builds the whole project and its tests with clang and LLVM's C++ library (the one the
# Android NDK ships) instead of GCC's libstdc++, and runs the suite. libc++ 14 comes as Debian
# packages unpacked into a folder of their own (scripts/debian_root.sh, nothing installed);
# GoogleTest is built against it from the sources Debian ships with libgtest-dev.
# Usage: scripts/test_libcxx.sh [build-dir]   (default build-libcxx)
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath -m "${1:-build-libcxx}")
jobs=$(nproc)
packages=(libc++-14-dev libc++1-14 libc++abi-14-dev libc++abi1-14 libunwind-14 libunwind-14-dev)

scripts/debian_root.sh "$(dpkg --print-architecture)" "$build-root" "${packages[@]}"
toolchain=(-DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/clang-libcxx.cmake"
           -DVMX_LIBCXX_ROOT="$build-root/root")

# GoogleTest's C++ interface must be compiled against the same C++ library as the tests.
gtest="$build-gtest"
if [ ! -f "$gtest/install/lib/cmake/GTest/GTestConfig.cmake" ]; then
  echo "== GoogleTest against libc++ =="
  cmake -S /usr/src/googletest -B "$gtest" -G Ninja "${toolchain[@]}" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$gtest/install" -DBUILD_GMOCK=ON >/dev/null
  cmake --build "$gtest" -j "$jobs"
  cmake --install "$gtest" >/dev/null
fi

echo "== libc++ build (Clang) =="
cmake -S . -B "$build" -G Ninja -DVMX_WERROR=ON "${toolchain[@]}" \
  -DGTest_DIR="$gtest/install/lib/cmake/GTest" >/dev/null
cmake --build "$build" -j "$jobs"
# Every C++ test program runs on libc++: a libstdc++ needed by our own code would hide a mix-up.
# The one library in the process that brings libstdc++ is Debian's liblog, built with GCC (on a
# device it is built against libc++); its interface is C.
test_binary=$(find "$build/tests" -type f -name pipeline_test -perm -u+x | head -n 1)
# (Whole outputs are read before grep sees them: grep -q leaving early would fail the pipe.)
loaded=$(ldd "$test_binary")
takers=""
while read -r object; do
  needed=$(readelf -d "$object")
  grep -q 'NEEDED.*\[libstdc++' <<<"$needed" && takers+=" $object"
done < <(echo "$test_binary"; awk '$3 ~ /^\// {print $3}' <<<"$loaded")
if [ "$takers" != " $(awk '$1 == "liblog.so.0" {print $3}' <<<"$loaded")" ]; then
  echo "$test_binary loads libstdc++ through others than liblog:$takers"
  echo "$loaded"
  exit 1
fi
grep -q "$build-root/root/usr/lib/llvm-14/lib/libc++.so.1" <<<"$loaded" ||
  { echo "$test_binary does not load the unpacked libc++:"; echo "$loaded"; exit 1; }
ctest --test-dir "$build" --output-on-failure -j "$jobs"
