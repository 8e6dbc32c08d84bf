#!/usr/bin/env bash
# Installs what the build and the tests need on a fresh Debian machine.
# Idempotent: apt-get runs only when a package is missing.
# Usage: setup.sh
set -euo pipefail

packages=(
  build-essential g++ cmake ninja-build ccache python3 pkg-config
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libspdlog-dev libfmt-dev libiberty-dev libssl-dev
  libavutil-dev libavcodec-dev libtbb-dev ffmpeg
  glslang-dev glslang-tools
  g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix lld
  wine wine64 xvfb xauth libgl1-mesa-dri
  libavahi-compat-libdnssd1 avahi-daemon avahi-utils dbus-daemon iproute2
  usbmuxd socat
  qemu-user
  python3-numpy libyuv-dev libsoxr-dev libswresample-dev libswscale-dev sox
  libpng-dev libfreetype-dev fonts-dejavu-core libx11-dev
)

sudo_cmd=()
[[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
updated=0

install_missing() {
  local missing=()
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$p")
    fi
  done
  ((${#missing[@]})) || return 0
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  if ((!updated)); then
    "${sudo_cmd[@]}" apt-get update -qq
    updated=1
  fi
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

install_missing "${packages[@]}"

# The sanitizer builds and the fuzz targets are built by clang. Its
# sanitizer runtimes (libFuzzer's too) ship in the clang runtime package of
# the installed clang's major version, which clang only recommends.
install_missing clang
major=$(clang -dumpversion | cut -d. -f1)
install_missing "libclang-rt-$major-dev"
