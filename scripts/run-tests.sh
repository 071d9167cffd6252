#!/usr/bin/env bash
# Sets up the machine, builds both presets and runs every test: the linux32
# suite, then the whole win32 suite with the DLLs under Wine and Xvfb.
#   run-tests.sh [--skip-wine]
# Where the kernel runs no 32-bit code, the i386 programs (Wine's included)
# run under qemu through scripts/i386-run.sh. Where Windows programs cannot
# run at all, the run fails; --skip-wine (or QV_SKIP_WINE=1) runs only the
# win32 checks that need no Wine instead, and says so.
set -euo pipefail
cd "$(dirname "$0")/.."

skip_wine=${QV_SKIP_WINE:-0}
case "${1:-}" in
  --skip-wine) skip_wine=1 ;;
  "") ;;
  *) echo "usage: $0 [--skip-wine]" >&2; exit 2 ;;
esac

bash scripts/setup.sh
bash scripts/build-deps.sh all
jobs=$(nproc)

for preset in linux32 win32; do
  cmake --preset "$preset" --fresh
  cmake --build --preset "$preset" -j "$jobs"
done

echo "32-bit programs run here: $(scripts/i386-run.sh --mode)"
ctest --preset linux32 -j "$jobs" --no-tests=error

if scripts/wine-run.sh --probe; then
  # One namespace (where needed), one display and one wineserver for the run.
  scripts/i386-run.sh xvfb-run -a -s "-screen 0 1024x768x24" \
    ctest --preset win32 -j "$jobs" --no-tests=error
elif [ "$skip_wine" = 1 ]; then
  echo "NOTE: Windows programs cannot run on this machine; as asked, only the win32"
  echo "      checks that need no Wine run. The DLLs themselves are NOT tested."
  ctest --preset win32 -j "$jobs" -LE wine --no-tests=error
else
  echo "ERROR: Windows programs cannot run on this machine (no 32-bit execution, and" >&2
  echo "       no qemu-i386 or user namespaces for scripts/i386-run.sh), so the win32" >&2
  echo "       DLLs cannot be tested. Use --skip-wine to run the other checks only." >&2
  exit 1
fi
