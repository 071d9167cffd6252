#!/usr/bin/env bash
# Runs a Windows program under Wine with the build's own prefix, the way
# ctest and the demo run the plug-ins' programs.
#   wine-run.sh PROGRAM.exe [ARGS...]      run a program (under a timeout)
#   wine-run.sh --start                    make the prefix, keep a wineserver up
#   wine-run.sh --stop                     stop that wineserver
#   wine-run.sh --probe                    can Windows programs run here?
# The prefix is the build's (QV_BUILD_DIR, default build/win32), so start and
# stop only touch the server of that prefix. Where the kernel runs no 32-bit
# code, Wine runs through scripts/i386-run.sh: run a whole ctest inside it
# (scripts/i386-run.sh ctest --preset win32), so that the server started by
# --start lives as long as the tests that use it.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
i386=$here/i386-run.sh

mode=$("$i386" --mode)
if [ "${1:-}" = --probe ]; then
  command -v wine >/dev/null && [ "$mode" != none ]
  exit
fi

build_dir=${QV_BUILD_DIR:-$here/../build/win32}
export WINEPREFIX=${QV_WINEPREFIX:-$build_dir/wine/prefix}
export HOME=${QV_WINEHOME:-$build_dir/wine/home}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export WINEARCH=win32
mkdir -p "$HOME"

# A wineserver daemonises but keeps the standard streams it was given: none
# of Wine's own processes may hold the caller's (ctest waits on its pipes).
quiet() { "$@" </dev/null >/dev/null 2>&1; }

stop_server() {
  quiet timeout 30 wineserver -k && return
  # No answer: end the processes working in this prefix's server folder.
  local dir pid
  [ -d "$WINEPREFIX" ] || return 0
  dir=$(printf '/tmp/.wine-%s/server-%x-%x' "$(id -u)" $(stat -c '%d %i' "$WINEPREFIX"))
  for pid in /proc/[0-9]*; do
    [ "$(readlink "$pid/cwd" 2>/dev/null)" = "$dir" ] && kill -9 "${pid#/proc/}" 2>/dev/null
  done
  return 0
}

case "${1:-}" in
  --start)
    if [ "$mode" = namespace ]; then
      echo "wine-run: this machine emulates 32-bit code: run the tests through" >&2
      echo "  scripts/i386-run.sh, e.g. scripts/i386-run.sh ctest --preset win32" >&2
      exit 1
    fi
    stop_server # one left by an earlier run
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      mkdir -p "$WINEPREFIX"
      quiet timeout 600 wineboot -i || { echo "wineboot failed" >&2; exit 1; }
      # A crash must end the program, not open the debugger's dialog; and
      # without a window manager, unmanaged windows close at once.
      quiet timeout 120 wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f
      quiet timeout 120 wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f
      quiet timeout 120 wineserver -w # the registry is on disk
    fi
    # ALSA null device: the movie tests need a sound device that plays nothing.
    [ -f "$HOME/.asoundrc" ] || echo 'pcm.!default { type null }' >"$HOME/.asoundrc"
    quiet wineserver -p || { echo "wineserver did not start" >&2; exit 1; }
    # Wine's background processes start with the first program: let them
    # start here, with no pipe of the test run's.
    quiet timeout 300 wine cmd /c exit || { echo "wine cannot run programs" >&2; exit 1; }
    exit 0 ;;
  --stop)
    # Outside a namespace there is no server: each ends with its namespace.
    [ "$mode" = namespace ] || stop_server
    exit 0 ;;
esac

exec timeout --kill-after=10 "${QV_WINE_TIMEOUT:-600}" "$i386" wine "$@"
