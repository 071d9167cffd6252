#!/usr/bin/env bash
# Installs everything a fresh Debian 12 machine needs to build and test the
# plug-ins: the i386 architecture, a deb-src entry for the dependency sources,
# the MinGW-w64 cross compilers, Wine, the i386 development packages, the
# media stack that the movie plug-in's tests run against, and the qemu-i386
# that runs 32-bit programs where the kernel does not (scripts/fetch-qemu.sh).
# Safe to run again: it only calls apt when something is missing.
set -euo pipefail

if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
export DEBIAN_FRONTEND=noninteractive

PACKAGES=(
  # build tools
  cmake ninja-build pkg-config nasm make autoconf automake libtool dpkg-dev
  gcc-multilib g++-multilib clang llvm libclang-rt-14-dev
  gcc-mingw-w64-i686-posix g++-mingw-w64-i686-posix binutils-mingw-w64-i686
  # Wine and a display for the media tests
  wine wine32 xvfb xauth
  # linux32 developer build
  libopusfile-dev:i386 libvpx-dev:i386 libjxl-dev:i386 libjpeg62-turbo-dev:i386
  libyuv-dev:i386 libwebm-dev:i386 libgtest-dev:i386 libgmock-dev:i386
  libbenchmark-dev:i386 libc6-dbg:i386
  # what Wine's DirectShow and MCI need to play movies
  gstreamer1.0-plugins-base:i386 gstreamer1.0-plugins-good:i386
  gstreamer1.0-libav:i386 libgl1:i386 libglx-mesa0:i386 libgl1-mesa-dri:i386
)

# Tools that only the fixture script needs (fixtures are committed).
FIXTURE_PACKAGES=(opus-tools sox libjxl-tools vpx-tools libjpeg-turbo-progs
  ffmpeg mkvtoolnix imagemagick python3)

if [ "${1:-}" = "--fixture-tools" ]; then PACKAGES+=("${FIXTURE_PACKAGES[@]}"); fi

missing() {
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$' || echo "$p"
  done
}

need_update=0
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
  need_update=1
fi

# deb-src entries mirroring the machine's own deb entries
SRC_LIST=/etc/apt/sources.list.d/qv-deb-src.sources
if [ ! -f "$SRC_LIST" ] && ! grep -rqs '^Types:.*deb-src\|^deb-src ' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  tmp=$(mktemp)
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    sed -e 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources > "$tmp"
  fi
  if [ -f /etc/apt/sources.list ]; then
    # one-line format: turn each deb line into a deb-src stanza-free list
    grep -E '^deb ' /etc/apt/sources.list | sed -e 's/^deb /deb-src /' > "$tmp.list" || true
    [ -s "$tmp.list" ] && $SUDO cp "$tmp.list" /etc/apt/sources.list.d/qv-deb-src.list
    rm -f "$tmp.list"
  fi
  $SUDO cp "$tmp" "$SRC_LIST"
  rm -f "$tmp"
  need_update=1
fi

todo=$(missing "${PACKAGES[@]}")
if [ -n "$todo" ] || [ "$need_update" = 1 ]; then
  $SUDO apt-get update -qq
fi
if [ -n "$todo" ]; then
  # shellcheck disable=SC2086
  $SUDO apt-get install -y -qq --no-install-recommends $todo
fi

bash "$(dirname "$0")/fetch-qemu.sh"
