#!/usr/bin/env bash
# Android.bp: checks that it is formatted as bpfmt writes it and names the sources of the CMake
# build's product, builds it with mini-soong (Debian's translator of Android.bp into a Makefile,
# built with the host compiler) against Debian's liblog and the recording fake adapter as a stub
# libZqNNAdapter.so, and checks the result: it exports exactly SegInit, SegProcess and SegDestroy,
# and the fixed frames of vmx_output_digest give the same digests through it as through the
# library's internals in the CMake build.
# mini-soong reads neither version_script nor cpp_std, drops -Werror and adds none of the flags
# Soong gives every module: the make command line below hands them over, version_script and
# cpp_std read from Android.bp itself.
# Needs a configured CMake build directory (scripts/run.sh's build/ or the plain build of
# scripts/test.sh): the targets it takes from there (vmx_output_digest,
# vmx_output_digest_product, the fake adapter and the host property stand-in) are built first,
# as far as they are not up to date. Needs mini-soong and blueprint-tools (scripts/setup.sh
# installs them).
# --sources checks only that Android.bp's sources for one architecture (Debian's name) are the
# product's of a CMake build for it: scripts/test_aarch64.sh does so for arm64.
# Usage: scripts/test_android_bp.sh CMAKE_BUILD_DIR [SOONG_BUILD_DIR]
#        scripts/test_android_bp.sh --sources DEBIAN_ARCH CMAKE_BUILD_DIR
set -euo pipefail
cd "$(dirname "$0")/.."

# The library's sources (its own and its AVX2 library's) that mini-soong takes from Android.bp for
# an architecture, against those of the CMake build's product (a new source goes into both).
check_sources() {
  local arch=$1 cmake_build=$2 dir named
  dir=$(mktemp -d)
  ln -s "$PWD/Android.bp" "$dir/Android.bp"
  (cd "$dir" && DEB_HOST_ARCH=$arch DEB_HOST_MULTIARCH=$(dpkg-architecture -a "$arch" -q \
    DEB_HOST_MULTIARCH 2>/dev/null) mini-soong Android.bp Makefile)
  named=$(sed -n 's/^libVelmorandix\(_avx2\)\{0,1\}_SRCS *= //p' "$dir/Makefile" | tr ' ' '\n' |
    grep '\.cc$' | sort)
  rm -rf "$dir"
  if [ "$named" = "$(cat "$cmake_build/product_sources.txt")" ]; then
    echo "Android.bp's sources for $arch are the CMake product's: $(wc -l <<<"$named") files"
  else
    echo "Android.bp's sources for $arch differ from the CMake product's (< Android.bp, > CMake):"
    diff <(echo "$named") "$cmake_build/product_sources.txt" || true
    return 1
  fi
}
if [ "${1:-}" = --sources ]; then
  check_sources "${2:?usage: $0 --sources DEBIAN_ARCH CMAKE_BUILD_DIR}" "$(realpath "${3:?}")"
  exit
fi

cmake_build=$(realpath "${1:?usage: $0 CMAKE_BUILD_DIR [SOONG_BUILD_DIR]}")
out=$(realpath -m "${2:-$cmake_build-soong}")
status=0

needed_targets=(vmx_output_digest vmx_output_digest_product vmx_fake_adapter_as_platform
  vmx_host_properties)
[ -f "$cmake_build/CMakeCache.txt" ] ||
  { echo "$cmake_build is not a CMake build directory (cmake -S . -B $1 first)"; exit 1; }
cmake --build "$cmake_build" --target "${needed_targets[@]}" ||
  { echo "cannot build ${needed_targets[*]} in $cmake_build"; exit 1; }

unformatted=$(bpfmt -l Android.bp)
if [ -n "$unformatted" ]; then
  echo "Android.bp is not formatted as bpfmt writes it (bpfmt -w Android.bp):"
  bpfmt -d Android.bp || true
  status=1
fi

check_sources "$(dpkg --print-architecture)" "$cmake_build" || status=1

# mini-soong writes its objects and libraries where it runs: a folder of links to the sources.
rm -rf "$out"
mkdir -p "$out"
for entry in Android.bp inference interface platform postprocess preprocess support; do
  ln -s "$PWD/$entry" "$out/$entry"
done
cp "$cmake_build/tests/fake_adapter/as_platform/libZqNNAdapter.so" \
  "$cmake_build/platform/host/libhostprop.so" "$out/"
(cd "$out" && mini-soong Android.bp Makefile)

property() {  # the one string value of a property of Android.bp
  sed -n "s/^ *$1: \"\\(.*\\)\",\$/\\1/p" Android.bp | sort -u
}
version_script=$(property version_script)
cpp_std=$(property cpp_std)
[ -n "$version_script" ] && [ -f "$version_script" ] && [ -n "$cpp_std" ] ||
  { echo "Android.bp names no version_script or cpp_std"; exit 1; }
liblog_dir=/usr/lib/$(dpkg-architecture -q DEB_HOST_MULTIARCH)/android
echo "mini-soong: building Android.bp (version_script $version_script, cpp_std $cpp_std)"
# What Soong gives every module, as far as it matters here: position-independent code in
# sections of their own, no exceptions and no RTTI in C++, nothing left undefined in a shared
# library, unused sections dropped; -Werror, which mini-soong drops; liblog's exported headers;
# the host's stand-in for bionic's property call (libc on a device, no Debian package here).
(cd "$out" && make -s \
  CPPFLAGS="-I/usr/include/android" \
  CFLAGS="-O2 -g -fPIC -ffunction-sections -fdata-sections -Werror" \
  CXXFLAGS="-std=$cpp_std -fno-exceptions -fno-rtti" \
  LDFLAGS="-L. -lhostprop -Wl,--no-undefined -Wl,--gc-sections -Wl,--version-script=$version_script -Wl,-rpath,$liblog_dir" \
  build)
product="$out/libVelmorandix.so"

exports=$(readelf --dyn-syms --wide "$product" |
  awk '$5 == "GLOBAL" && $7 != "UND" {print $8}' | sort | tr '\n' ' ')
if [ "$exports" = "SegDestroy SegInit SegProcess " ]; then
  echo "mini-soong's libVelmorandix.so exports: $exports"
else
  echo "mini-soong's libVelmorandix.so exports: $exports"
  status=1
fi
needed=$(readelf -d "$product" | sed -n 's/.*NEEDED.*\[\(.*\)\]/\1/p' | tr '\n' ' ')
grep -q "liblog.so.0 " <<<"$needed" && grep -q "libZqNNAdapter.so " <<<"$needed" ||
  { echo "mini-soong's libVelmorandix.so needs: $needed"; status=1; }

# The program that reads only what a caller sees runs over mini-soong's build in place of the
# CMake one; the reference is the full digest over the internals, cut to the same fields.
digest="$cmake_build/tests/reliability/vmx_output_digest_product"
loaded=$(LD_LIBRARY_PATH="$out" ldd "$digest" | awk '$1 == "libVelmorandix.so" {print $3}')
if [ "$(realpath "$loaded")" != "$(realpath "$product")" ]; then
  echo "the digest program loads $loaded, not mini-soong's library"
  exit 1
fi
for way in fused stages; do
  with=(env)
  [ "$way" = stages ] && with=(env vendor.camera.kvo.Velmorandix.dumpfile.enable=1)
  "${with[@]}" "$cmake_build/tests/reliability/vmx_output_digest" | cut -d' ' -f1-16,23-26 \
    >"$out/digests-$way-reference.txt"
  "${with[@]}" LD_LIBRARY_PATH="$out" "$digest" >"$out/digests-$way-soong.txt"
  if cmp -s "$out/digests-$way-reference.txt" "$out/digests-$way-soong.txt"; then
    echo "$way: mini-soong's library gives the reference digests:" \
      "$(wc -l <"$out/digests-$way-soong.txt") frames"
  else
    echo "$way: mini-soong's library gives other bytes than the CMake build:"
    diff "$out/digests-$way-reference.txt" "$out/digests-$way-soong.txt" || true
    status=1
  fi
done
exit $status
