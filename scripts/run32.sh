#!/usr/bin/env bash
# Runs a native i386 program of the developer build. Where the kernel cannot
# run 32-bit programs itself, it runs them under qemu's user-mode emulation
# (see scripts/i386-run.sh); LeakSanitizer cannot stop the world there, so
# leak checks are off then.
here=$(cd "$(dirname "$0")" && pwd)
mode=$("$here/i386-run.sh" --mode)
if [ "$mode" = native ]; then
  exec "$@"
fi
# ASan assumes a 3 GiB address space; qemu would give the program 4 GiB.
export QEMU_RESERVED_VA=${QEMU_RESERVED_VA:-0xb0000000}
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
if [ "$mode" = emulated ]; then
  exec "$@" # the namespace's binfmt_misc hands it to qemu
fi
exec "${QV_QEMU_I386:-${QV_DEPS_CACHE:-/var/cache/qvplugins}/qemu-i386}" "$@"
