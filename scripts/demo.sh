#!/usr/bin/env bash
# Sets up the machine, builds the DLLs and runs the example host on the
# bundled sample media. Output goes to out/demo/.
set -euo pipefail
cd "$(dirname "$0")/.."
out=$PWD/out/demo
samples=$PWD/samples

if [ "${1:-}" != --play ]; then
  bash scripts/setup.sh
  bash scripts/build-deps.sh all
  jobs=$(nproc)
  cmake --preset win32 --fresh >/dev/null
  cmake --build --preset win32 -j "$jobs"
  echo "DLLs: $PWD/build/win32/bin/*.dll"
  # The example host runs as the Windows program it is, under Wine (through
  # the i386 runner where the kernel runs no 32-bit code). Only where no
  # Windows program can run here does the developer build stand in.
  if scripts/wine-run.sh --probe; then
    scripts/i386-run.sh bash scripts/demo.sh --play win32
  else
    echo "NOTE: Windows programs cannot run on this machine: using the linux32 build of qvhost"
    cmake --preset linux32 --fresh >/dev/null
    cmake --build --preset linux32 -j "$jobs"
    bash scripts/demo.sh --play linux32
  fi
  echo "demo output in $out"
  ls -l "$out"
  exit 0
fi

mkdir -p "$out"
if [ "$2" = win32 ]; then
  export QV_BUILD_DIR=$PWD/build/win32
  scripts/wine-run.sh --start
  trap 'scripts/wine-run.sh --stop' EXIT
  run() { scripts/wine-run.sh "$QV_BUILD_DIR/bin/qvhost.exe" "$@"; }
  path() { echo "Z:$1"; }
else
  run() { scripts/run32.sh "$PWD/build/linux32/bin/qvhost" "$@"; }
  path() { echo "$1"; }
fi
for cmd in scripts/demo.d/*.sh; do
  # shellcheck source=/dev/null
  . "$cmd"
done
