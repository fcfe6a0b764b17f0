#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, and any given as arguments, where
# they are missing (chromium loads the clip report in a test). Usage: scripts/setup.sh [package...]
set -euo pipefail

packages=(cmake ninja-build g++ clang libclang-rt-14-dev libgtest-dev libgmock-dev binutils
          libxnnpack-dev libpthreadpool-dev libflatbuffers-dev libpng-dev libjpeg62-turbo-dev
          g++-aarch64-linux-gnu qemu-user pkg-config libavformat-dev libavcodec-dev libswscale-dev
          libavutil-dev ffmpeg python3-matplotlib chromium android-liblog-dev mini-soong make
          dpkg-dev blueprint-tools abigail-tools nlohmann-json3-dev "$@")
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
fi
