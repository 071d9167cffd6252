#!/usr/bin/env bash
# Runs qvbench in both builds: the linux32-bench preset (no sanitizers), then
# the win32 build's qvbench.exe under Wine; where the kernel runs no 32-bit
# code, both run under qemu (scripts/run32.sh, scripts/i386-run.sh). Extra
# arguments go to the program (e.g. --benchmark_filter=opus). Each pair runs
# for about QVBENCH_MIN_TIME seconds (default 20); the table at the end of
# each run gives the median ratios plug-in / direct of each pair.
# QVBENCH_BUILDS chooses the builds (default "linux32 win32").
set -euo pipefail
cd "$(dirname "$0")/.."
args=(--benchmark_min_time="${QVBENCH_MIN_TIME:-20}" "$@")

for build in ${QVBENCH_BUILDS:-linux32 win32}; do
  case $build in
    linux32)
      cmake --preset linux32-bench >/dev/null
      cmake --build --preset linux32-bench
      echo "== linux32: build/linux32-bench/bin/qvbench"
      scripts/run32.sh build/linux32-bench/bin/qvbench "${args[@]}" ;;
    win32)
      [ -f build/win32/CMakeCache.txt ] || cmake --preset win32 >/dev/null
      cmake --build --preset win32 --target qvbench
      echo "== win32: build/win32/bin/qvbench.exe under Wine"
      export QV_BUILD_DIR=$PWD/build/win32 QV_WINE_TIMEOUT=36000
      scripts/i386-run.sh bash -c 'scripts/wine-run.sh --start &&
        { scripts/wine-run.sh "$QV_BUILD_DIR/bin/qvbench.exe" "$@"; rc=$?; scripts/wine-run.sh --stop; exit $rc; }' \
        qvbench "${args[@]}" ;;
    *) echo "unknown build '$build'" >&2; exit 2 ;;
  esac
done
