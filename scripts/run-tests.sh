#!/usr/bin/env bash
# Sets up the machine, builds both presets and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
bash scripts/build-deps.sh all
jobs=$(nproc)

for preset in linux32 win32; do
  cmake --preset "$preset" --fresh
  cmake --build --preset "$preset" -j "$jobs"
done

ctest --preset linux32 -j "$jobs" --no-tests=error

if scripts/wine-run.sh --probe; then
  xvfb-run -a -s "-screen 0 1024x768x24" ctest --preset win32 -j "$jobs" --no-tests=error
else
  echo "NOTE: this machine's kernel cannot run 32-bit programs, so Wine cannot run the"
  echo "      win32 test programs; running the win32 checks that need no Wine."
  ctest --preset win32 -j "$jobs" -LE wine --no-tests=error
fi
