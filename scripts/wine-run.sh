#!/usr/bin/env bash
# Runs a Windows program under Wine with the build's own prefix, the way
# ctest and the demo run the plug-ins' programs.
#   wine-run.sh PROGRAM.exe [ARGS...]      run a program (under a timeout)
#   wine-run.sh --start                    make the prefix, keep a wineserver up
#   wine-run.sh --stop                     stop the wineserver
#   wine-run.sh --probe                    can Wine run 32-bit programs here?
set -uo pipefail

# Wine's 32-bit side needs a kernel that runs 32-bit code.
if [ "${1:-}" = --probe ]; then
  /lib/ld-linux.so.2 --version >/dev/null 2>&1 && command -v wine >/dev/null
  exit
fi

build_dir=${QV_BUILD_DIR:-$(cd "$(dirname "$0")/.." && pwd)/build/win32}
export WINEPREFIX=${QV_WINEPREFIX:-$build_dir/wine/prefix}
export HOME=${QV_WINEHOME:-$build_dir/wine/home}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export WINEARCH=win32
mkdir -p "$HOME"

case "${1:-}" in
  --start)
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      mkdir -p "$WINEPREFIX"
      timeout 300 wineboot -i >/dev/null 2>&1 || { echo "wineboot failed" >&2; exit 1; }
      # A crash must end the program, not open the debugger's dialog; and
      # without a window manager, unmanaged windows close at once.
      timeout 60 wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
      timeout 60 wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null 2>&1
    fi
    # ALSA null device: the movie tests need a sound device that plays nothing.
    [ -f "$HOME/.asoundrc" ] || echo 'pcm.!default { type null }' > "$HOME/.asoundrc"
    # The server, and Wine's services that it runs, outlive this script: they
    # must not hold the caller's output, since ctest waits for the end of a
    # test's output (until its timeout). So the services are started here,
    # away from it, and not by the first test program that would need them.
    wineserver -p </dev/null >/dev/null 2>&1
    timeout 120 wineboot </dev/null >/dev/null 2>&1
    exit 0 ;;
  --stop)
    wineserver -k 2>/dev/null
    exit 0 ;;
esac

exec timeout --kill-after=10 "${QV_WINE_TIMEOUT:-600}" wine "$@"
