#!/usr/bin/env bash
# Builds the third-party libraries that the plug-ins link statically, from
# Debian 12 source packages (apt-get source, Debian's patches applied), into
# prefixes outside the repo:
#
#   <cache>/win32-<key>    i686-w64-mingw32 (-posix compilers), -O2, static only:
#                          ogg, opus, opusfile, libjpeg (v6b ABI), libyuv,
#                          libwebm (mkvparser), libvpx (VP8/VP9 decoders),
#                          gtest/gmock, benchmark, brotli, highway, lcms2,
#                          libjxl 0.7 decoder + threads
#   <cache>/linux32-<key>  native i386 (-m32 -O2 -fPIC), static: libwebm with
#                          its mkvparser headers (Debian's i386 libwebm-dev has
#                          none; everything else comes from Debian's packages)
#
# <cache> is $QV_DEPS_CACHE, default /var/cache/qvplugins.  <key> hashes this
# script and the Debian source versions in the apt index, so a finished prefix
# is reused as is; <cache>/win32 and <cache>/linux32 link to the current ones.
# A prefix is built in a staging folder and renamed only when complete.
#
# Usage: scripts/build-deps.sh [win32|linux32|all]      (default: all)
# Prints the prefix path(s) on stdout; progress goes to stderr, and each
# library's build log to <cache>/src/log/ (shown in part on failure).
# Needs write access to <cache> and what scripts/setup.sh installs (deb-src
# entries, MinGW-w64, nasm, cmake, ninja, autotools, dpkg-dev).
set -eEuo pipefail

CACHE_ROOT=${QV_DEPS_CACHE:-/var/cache/qvplugins}
WORK=$CACHE_ROOT/src
JOBS=$(nproc)
SELF_HASH=$(sha256sum <"${BASH_SOURCE[0]}") # the recipe, as it was started

# Debian source packages of each prefix, in build order.
WIN32_PACKAGES=(libogg opus opusfile libjpeg-turbo libyuv libwebm libvpx
  googletest benchmark brotli highway lcms2 jpeg-xl)
LINUX32_PACKAGES=(libwebm)

MINGW=i686-w64-mingw32

say() { printf '%s\n' "$*" >&2; }
die() { say "build-deps: $*"; exit 1; }
trap 'say "build-deps: failed at line $LINENO: $BASH_COMMAND"' ERR

# ---------------------------------------------------------------------------
# Common helpers

# step LABEL COMMAND...: runs an external command with its output appended to
# $LOG; on failure names the library and step and shows the end of the log.
step() {
  local label=$1
  shift
  {
    printf '\n+'
    printf ' %q' "$@"
    printf '\n'
  } >>"$LOG"
  if ! "$@" >>"$LOG" 2>&1; then
    say "build-deps: $TARGET/$PKG: step '$label' failed: $*"
    say "---- last lines of $LOG ----"
    tail -n 40 "$LOG" >&2
    exit 1
  fi
}

# src PKG: the unpacked source tree of a fetched package (the folder name
# carries the upstream version, which security updates change).
has_src() { compgen -G "$WORK/$1/$1-[0-9]*/" >/dev/null; }
src() {
  local dirs=("$WORK/$1/$1"-[0-9]*/)
  if [ ${#dirs[@]} -ne 1 ] || [ ! -d "${dirs[0]}" ]; then
    die "no unique source tree for $1 in $WORK/$1"
  fi
  printf '%s\n' "${dirs[0]%/}"
}

# Autotools package configured out of tree in the current directory.
autotools_configure() {
  local s=$1
  shift
  step configure "$s/configure" --host="$HOST" --prefix="$PREFIX" \
    --enable-static --disable-shared \
    CC="$CC" CXX="$CXX" AR="$AR" RANLIB="$RANLIB" \
    CFLAGS="$TARGET_CFLAGS" CXXFLAGS="$TARGET_CFLAGS" CPPFLAGS="$TARGET_CPPFLAGS" "$@"
}
autotools_build() {
  autotools_configure "$@"
  step build make -j"$JOBS"
  step install make install
}

# CMake package configured in the current directory; extra compile flags for
# this package only come in $XFLAGS.
cmake_configure() {
  local s=$1
  shift
  step configure env CFLAGS="${XFLAGS:-}" CXXFLAGS="${XFLAGS:-}" \
    cmake -G Ninja -S "$s" -B . \
    -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN_FILE" \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
    -DCMAKE_INSTALL_PREFIX="$PREFIX" \
    -DCMAKE_PREFIX_PATH="$PREFIX" -DBUILD_SHARED_LIBS=OFF "$@"
}
cmake_build() { # [TARGET...]
  if [ $# -gt 0 ]; then
    step build cmake --build . --parallel "$JOBS" --target "$@"
  else
    step build cmake --build . --parallel "$JOBS"
  fi
}
cmake_install() { step install cmake --install .; }

# put FILE... DEST_DIR: installs files (headers, libraries) into the prefix.
put() {
  local dest=${*: -1}
  step install mkdir -p "$dest"
  step install cp -p "${@:1:$#-1}" "$dest/"
}

# ---------------------------------------------------------------------------
# One function per Debian source package; each runs in a fresh build folder.

build_libogg() { autotools_build "$(src libogg)"; }

build_opus() {
  autotools_build "$(src opus)" --disable-doc --disable-extra-programs
}

build_opusfile() {
  autotools_build "$(src opusfile)" --disable-http --disable-examples --disable-doc
}

build_libjpeg_turbo() {
  # libjpeg v6b ABI (WITH_JPEG8 off), nasm SIMD, no TurboJPEG API.
  cmake_configure "$(src libjpeg-turbo)" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON \
    -DWITH_JPEG8=OFF -DWITH_TURBOJPEG=OFF -DWITH_SIMD=ON -DREQUIRE_SIMD=ON \
    -DCMAKE_ASM_NASM_COMPILER=nasm
  cmake_build
  cmake_install
}

build_libyuv() {
  # Without -msse2 nothing of its x86 SIMD is compiled on i686.  Its own
  # install rule fails under MinGW, so install the library by hand.
  local s
  s=$(src libyuv)
  XFLAGS=-msse2 cmake_configure "$s" -DCMAKE_DISABLE_FIND_PACKAGE_JPEG=ON
  cmake_build yuv
  put libyuv.a "$PREFIX/lib"
  put "$s/include/libyuv.h" "$PREFIX/include"
  put "$s"/include/libyuv/*.h "$PREFIX/include/libyuv"
}

build_libwebm() {
  # Its install rule leaves out the mkvparser headers: install them (and the
  # common/ and mkvmuxer/ headers they and the rest of libwebm.a use) by hand,
  # as include/mkvparser/mkvparser.h etc.
  local s d
  s=$(src libwebm)
  cmake_configure "$s" -DENABLE_TESTS=OFF -DENABLE_WEBMTS=OFF -DENABLE_WEBMINFO=OFF
  cmake_build webm
  put libwebm.a "$PREFIX/lib"
  for d in common mkvmuxer mkvparser; do
    put "$s/$d"/*.h "$PREFIX/include/$d"
  done
}

build_libvpx() {
  step configure env CROSS="$MINGW-" CC="$CC" CXX="$CXX" "$(src libvpx)/configure" \
    --target=x86-win32-gcc --prefix="$PREFIX" --as=nasm \
    --enable-static --disable-shared \
    --disable-vp8-encoder --disable-vp9-encoder \
    --enable-vp9-highbitdepth \
    --disable-examples --disable-tools --disable-docs --disable-unit-tests \
    --disable-install-bins --disable-install-srcs
  step build make -j"$JOBS"
  step install make install
  [ -f "$PREFIX/lib/pkgconfig/vpx.pc" ] || die "libvpx installed no vpx.pc"
}

build_googletest() {
  # gtest_disable_pthreads=OFF: on MinGW gtest then uses Win32 threads.
  cmake_configure "$(src googletest)" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON \
    -Dgtest_disable_pthreads=OFF
  cmake_build
  cmake_install
}

build_benchmark() {
  # Its version normally comes from git tags; Debian passes it in the same way.
  cmake_configure "$(src benchmark)" -DGIT_VERSION="$(upstream_version benchmark)" \
    -DBENCHMARK_ENABLE_TESTING=OFF \
    -DBENCHMARK_ENABLE_GTEST_TESTS=OFF -DBENCHMARK_ENABLE_ASSEMBLY_TESTS=OFF \
    -DBENCHMARK_ENABLE_WERROR=OFF -DBENCHMARK_ENABLE_LTO=OFF \
    -DBENCHMARK_ENABLE_LIBPFM=OFF -DBENCHMARK_INSTALL_DOCS=OFF
  cmake_build
  cmake_install
  # The shipped .pc misses what a static Windows build needs: without
  # BENCHMARK_STATIC_DEFINE the headers declare dllimport, and it uses shlwapi.
  step fix-pc sed -i -e '/^Cflags:/s/$/ -DBENCHMARK_STATIC_DEFINE/' \
    -e '/^Libs.private:/s/$/ -lshlwapi/' "$PREFIX/lib/pkgconfig/benchmark.pc"
}

build_brotli() {
  # CMake builds shared and static libraries always: build the static ones
  # and install them under the usual names (libbrotlidec.a ...).
  local s l
  s=$(src brotli)
  cmake_configure "$s" -DBROTLI_DISABLE_TESTS=ON -DBROTLI_BUNDLED_MODE=OFF
  cmake_build brotlicommon-static brotlidec-static brotlienc-static
  for l in common dec enc; do
    step install install -D -m644 "libbrotli$l-static.a" "$PREFIX/lib/libbrotli$l.a"
  done
  put libbrotlicommon.pc libbrotlidec.pc libbrotlienc.pc "$PREFIX/lib/pkgconfig"
  put "$s"/c/include/brotli/*.h "$PREFIX/include/brotli"
}

build_highway() {
  cmake_configure "$(src highway)" -DBUILD_TESTING=OFF -DHWY_ENABLE_TESTS=OFF \
    -DHWY_ENABLE_EXAMPLES=OFF -DHWY_ENABLE_CONTRIB=OFF -DHWY_FORCE_STATIC_LIBS=ON
  cmake_build
  cmake_install
}

build_lcms2() {
  # Needed only for libjxl's configure (its decoder does not link it).  A
  # Debian patch changes configure.ac, so regenerate the build system.
  local s
  s=$(src lcms2)
  step autoreconf autoreconf -fi "$s"
  autotools_configure "$s" --without-jpeg --without-tiff --without-zlib
  step build make -C src -j"$JOBS"
  step install make -C src install
  step install make -C include install
  step install make install-pkgconfigDATA
}

build_jpeg_xl() {
  # Decoder and thread runner only.  Debian's source has no third_party/
  # code: use the brotli, highway and lcms2 built above.  The *_STATIC_DEFINE
  # macros keep dllexport directives out of the objects, or every DLL linking
  # them would export the whole Jxl API.
  local s b=lib/include/jxl
  s=$(src jpeg-xl)
  XFLAGS="-DJXL_STATIC_DEFINE -DJXL_THREADS_STATIC_DEFINE" cmake_configure "$s" \
    -DBUILD_TESTING=OFF -DJPEGXL_ENABLE_TOOLS=OFF -DJPEGXL_ENABLE_DEVTOOLS=OFF \
    -DJPEGXL_ENABLE_BENCHMARK=OFF -DJPEGXL_ENABLE_EXAMPLES=OFF \
    -DJPEGXL_ENABLE_FUZZERS=OFF -DJPEGXL_ENABLE_PLUGINS=OFF \
    -DJPEGXL_ENABLE_VIEWERS=OFF -DJPEGXL_ENABLE_JNI=OFF \
    -DJPEGXL_ENABLE_DOXYGEN=OFF -DJPEGXL_ENABLE_MANPAGES=OFF \
    -DJPEGXL_ENABLE_SJPEG=OFF -DJPEGXL_ENABLE_OPENEXR=OFF \
    -DJPEGXL_ENABLE_TCMALLOC=OFF -DJPEGXL_ENABLE_SKCMS=OFF \
    -DJPEGXL_BUNDLE_LIBPNG=OFF -DJPEGXL_WARNINGS_AS_ERRORS=OFF \
    -DJPEGXL_FORCE_SYSTEM_BROTLI=ON -DJPEGXL_FORCE_SYSTEM_HWY=ON \
    -DJPEGXL_FORCE_SYSTEM_LCMS2=ON
  cmake_build jxl_dec-static jxl_threads-static
  put lib/libjxl_dec.a lib/libjxl_threads.a "$PREFIX/lib"
  put "$s/lib/include/jxl"/*.h "$b/version.h" "$b/jxl_export.h" \
    "$b/jxl_threads_export.h" "$PREFIX/include/jxl"
  # The .pc files upstream writes only for shared builds; these describe the
  # static decoder (-ljxl_dec) and runner, under the usual names.
  write_jxl_pc libjxl "JPEG XL decoder (static)" jxl_dec \
    "libhwy libbrotlidec libbrotlicommon" -DJXL_STATIC_DEFINE
  write_jxl_pc libjxl_threads "JPEG XL thread runner (static)" jxl_threads \
    "" -DJXL_THREADS_STATIC_DEFINE
}

write_jxl_pc() { # NAME DESCRIPTION LIB REQUIRES_PRIVATE DEFINE
  local version
  version=$(sed -n 's/^#define JPEGXL_\(MAJOR\|MINOR\|PATCH\)_VERSION \([0-9]*\).*/\2/p' \
    lib/include/jxl/version.h | paste -sd.)
  step install mkdir -p "$PREFIX/lib/pkgconfig"
  cat >"$PREFIX/lib/pkgconfig/$1.pc" <<EOF
prefix=$PREFIX
exec_prefix=\${prefix}
libdir=\${exec_prefix}/lib
includedir=\${prefix}/include

Name: $1
Description: $2
Version: $version
Requires.private: $4
Libs: -L\${libdir} -l$3
Libs.private: -lm
Cflags: -I\${includedir} $5
EOF
}

# ---------------------------------------------------------------------------
# Targets

setup_win32() {
  HOST=$MINGW
  CC=$MINGW-gcc-posix CXX=$MINGW-g++-posix AR=$MINGW-ar RANLIB=$MINGW-ranlib
  TARGET_CFLAGS=-O2
  # MinGW has no libssp: opus' configure would add -D_FORTIFY_SOURCE=2.
  TARGET_CPPFLAGS=-D_FORTIFY_SOURCE=0
  REQUIRED_TOOLS=("$CC" "$CXX" "$AR" nasm cmake ninja make autoreconf libtoolize pkg-config
    dpkg-source)
  export PKG_CONFIG=pkg-config PKG_CONFIG_LIBDIR="$PREFIX/lib/pkgconfig:$PREFIX/share/pkgconfig"
  write_toolchain <<EOF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER $CC)
set(CMAKE_CXX_COMPILER $CXX)
set(CMAKE_RC_COMPILER $MINGW-windres)
set(CMAKE_AR $(command -v "$AR") CACHE FILEPATH "")
set(CMAKE_RANLIB $(command -v "$RANLIB") CACHE FILEPATH "")
set(CMAKE_FIND_ROOT_PATH "$PREFIX" /usr/$MINGW)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
EOF
}

setup_linux32() {
  HOST=i686-linux-gnu
  CC="gcc -m32" CXX="g++ -m32" AR=ar RANLIB=ranlib
  TARGET_CFLAGS="-O2 -fPIC"
  TARGET_CPPFLAGS=
  REQUIRED_TOOLS=(gcc g++ cmake ninja pkg-config dpkg-source)
  export PKG_CONFIG=pkg-config
  export PKG_CONFIG_LIBDIR="$PREFIX/lib/pkgconfig:/usr/lib/i386-linux-gnu/pkgconfig:/usr/share/pkgconfig"
  write_toolchain <<EOF
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_C_FLAGS_INIT "-m32 -fPIC")
set(CMAKE_CXX_FLAGS_INIT "-m32 -fPIC")
set(CMAKE_EXE_LINKER_FLAGS_INIT -m32)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -m32)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
EOF
}

write_toolchain() {
  TOOLCHAIN_FILE=$WORK/build/$TARGET/toolchain.cmake
  mkdir -p "${TOOLCHAIN_FILE%/*}"
  cat >"$TOOLCHAIN_FILE"
}

# ---------------------------------------------------------------------------
# Versions, cache key, sources

declare -A VERSIONS # package -> its source versions in the apt index, newest first

load_versions() {
  local pkg ver list v sorted
  while read -r pkg ver; do
    list=${VERSIONS[$pkg]:-}
    sorted=
    for v in $list; do
      if [ -n "$ver" ] && dpkg --compare-versions "$ver" gt "$v"; then
        sorted+=" $ver"
        ver=
      fi
      sorted+=" $v"
    done
    VERSIONS[$pkg]="${sorted# }${ver:+ $ver}"
    VERSIONS[$pkg]=${VERSIONS[$pkg]# }
  done < <(apt-cache showsrc --only-source "$@" 2>/dev/null |
    awk '/^Package: /{p=$2} /^Version: /{print p, $2}' | sort -u)
  for pkg; do
    [ -n "${VERSIONS[$pkg]:-}" ] ||
      die "no Debian source for '$pkg' in the apt index (run scripts/setup.sh: deb-src entries, apt-get update)"
  done
}

# The key covers this script and every source version the index offers for
# the packages used: the newest one is built unless the archive no longer
# serves its source, then the next one (the prefix records which).
cache_key() {
  local pkg
  {
    printf '%s\n' "$SELF_HASH"
    for pkg; do printf '%s %s\n' "$pkg" "${VERSIONS[$pkg]}"; done
  } | sha256sum | cut -c1-12
}

fetch() {
  local pkg=$1 dir=$WORK/$1 v
  [ "$(head -n1 "$dir/.fetched" 2>/dev/null)" = "${VERSIONS[$pkg]}" ] && return 0
  LOG=$WORK/log/fetch-$pkg.log
  : >"$LOG"
  for v in ${VERSIONS[$pkg]}; do
    rm -rf "$dir"
    mkdir -p "$dir"
    printf '\n+ apt-get source %s=%s\n' "$pkg" "$v" >>"$LOG"
    if (cd "$dir" && apt-get source -q --only-source -o APT::Sandbox::User=root \
      "$pkg=$v") >>"$LOG" 2>&1 && has_src "$pkg"; then
      printf '%s\n%s\n' "${VERSIONS[$pkg]}" "$v" >"$dir/.fetched"
      return 0
    fi
    say "  $pkg $v: source not available, trying an older version"
  done
  say "build-deps: $TARGET/$pkg: apt-get source failed; end of $LOG:"
  tail -n 20 "$LOG" >&2
  exit 1
}

fetched_version() { sed -n 2p "$WORK/$1/.fetched"; }
upstream_version() {
  local v
  v=$(fetched_version "$1")
  v=${v#*:}
  printf '%s\n' "${v%-*}"
}

# ---------------------------------------------------------------------------
# Build one prefix

# finish_prefix: drops what a static-only prefix must not carry and points
# text files (.pc, CMake configs) at the final location.
finish_prefix() {
  local final=$1 f
  rm -rf "${PREFIX:?}/bin" "$PREFIX/share/doc" "$PREFIX/share/man"
  find "$PREFIX" -name '*.la' -delete
  f=$(find "$PREFIX" \( -name '*.dll' -o -name '*.dll.a' -o -name '*.so*' \) -print -quit)
  [ -z "$f" ] || die "$TARGET: shared library left in the prefix: $f"
  { grep -rlI --null -F "$PREFIX" "$PREFIX" || true; } | xargs -0 -r sed -i "s|$PREFIX|$final|g"
}

build_target() { # TARGET PACKAGE...
  TARGET=$1
  shift
  local key final start t0 pkg v
  key=$(cache_key "$@")
  final=$CACHE_ROOT/$TARGET-$key
  if [ ! -f "$final/.complete" ]; then
    start=$SECONDS
    say "[$TARGET] building $final"
    PREFIX=$CACHE_ROOT/.staging-$TARGET-$key
    rm -rf "$PREFIX" "$final" "$WORK/build/$TARGET"
    mkdir -p "$PREFIX" "$WORK/log"
    "setup_$TARGET"
    for t0 in "${REQUIRED_TOOLS[@]}"; do
      command -v "$t0" >/dev/null || die "$TARGET: '$t0' not found (run scripts/setup.sh)"
    done
    for pkg; do
      PKG=$pkg
      t0=$SECONDS
      fetch "$pkg"
      v=$(fetched_version "$pkg")
      LOG=$WORK/log/$TARGET-$pkg.log
      : >"$LOG"
      mkdir -p "$WORK/build/$TARGET/$pkg"
      (
        cd "$WORK/build/$TARGET/$pkg"
        "build_${pkg//-/_}"
      )
      say "[$TARGET] $pkg $v: $((SECONDS - t0)) s"
      printf '%s %s\n' "$pkg" "$v" >>"$PREFIX/.versions"
    done
    finish_prefix "$final"
    printf 'key %s\nbuilt %s\n' "$key" "$(date -u +%FT%TZ)" >"$PREFIX/.complete"
    mv -T "$PREFIX" "$final"
    say "[$TARGET] done in $((SECONDS - start)) s"
    BUILT=1
  fi
  touch "$final/.complete" # marks it as in use, see prune
  ln -sfn "${final##*/}" "$CACHE_ROOT/.$TARGET.link"
  mv -T "$CACHE_ROOT/.$TARGET.link" "$CACHE_ROOT/$TARGET"
  prune "$final"
  RESULTS+=("$final")
}

# prune KEEP: removes staging folders of $TARGET (no build runs while we hold
# the lock) and its other prefixes once unused for a week.  Other work trees
# with another version of this script still use theirs, so they stay a while.
prune() {
  local d
  for d in "$CACHE_ROOT/.staging-$TARGET-"* "$CACHE_ROOT/$TARGET-"*; do
    if [ ! -d "$d" ] || [ "$d" = "$1" ]; then continue; fi
    if [[ $d == */.staging-* ]] || [ ! -f "$d/.complete" ] ||
      [ -n "$(find "$d/.complete" -mtime +7)" ]; then
      rm -rf "$d"
    fi
  done
}

main() {
  local which=${1:-all} targets=()
  case $which in
    win32 | linux32) targets=("$which") ;;
    all) targets=(win32 linux32) ;;
    *) die "usage: $0 [win32|linux32|all]" ;;
  esac
  [ $# -le 1 ] || die "usage: $0 [win32|linux32|all]"
  mkdir -p "$CACHE_ROOT"
  exec 9>"$CACHE_ROOT/.lock"
  if ! flock -n 9; then
    say "build-deps: waiting for another build-deps run to finish"
    flock 9
  fi
  local all
  mapfile -t all < <(printf '%s\n' "${WIN32_PACKAGES[@]}" "${LINUX32_PACKAGES[@]}" | sort -u)
  load_versions "${all[@]}"
  BUILT=0
  RESULTS=()
  local t
  for t in "${targets[@]}"; do
    case $t in
      win32) build_target win32 "${WIN32_PACKAGES[@]}" ;;
      linux32) build_target linux32 "${LINUX32_PACKAGES[@]}" ;;
    esac
  done
  # Sources, build trees and logs are only needed again after a failure.
  [ "$BUILT" = 0 ] || rm -rf "$WORK"
  printf '%s\n' "${RESULTS[@]}"
}

main "$@"
