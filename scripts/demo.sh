#!/usr/bin/env bash
# Sets up the machine, builds the DLLs and runs the example host on the
# bundled sample media. Output goes to out/demo/.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
bash scripts/build-deps.sh all
jobs=$(nproc)
out=$PWD/out/demo
mkdir -p "$out"

cmake --preset win32 --fresh >/dev/null
cmake --build --preset win32 -j "$jobs"
echo "DLLs: $PWD/build/win32/bin/*.dll"

# The example host runs as the Windows program it is where Wine can run it;
# otherwise the developer build of the same host and plug-ins stands in.
if scripts/wine-run.sh --probe; then
  export QV_BUILD_DIR=$PWD/build/win32
  scripts/wine-run.sh --start
  run() { scripts/wine-run.sh "$QV_BUILD_DIR/bin/qvhost.exe" "$@"; }
  path() { echo "Z:$1"; }
else
  echo "NOTE: Wine cannot run 32-bit programs on this machine: using the linux32 build of qvhost"
  cmake --preset linux32 --fresh >/dev/null
  cmake --build --preset linux32 -j "$jobs"
  run() { scripts/run32.sh "$PWD/build/linux32/bin/qvhost" "$@"; }
  path() { echo "$1"; }
fi

samples=$PWD/samples
for cmd in scripts/demo.d/*.sh; do
  # shellcheck source=/dev/null
  . "$cmd"
done
[ "${QV_BUILD_DIR:-}" ] && scripts/wine-run.sh --stop
echo "demo output in $out"
ls -l "$out"
