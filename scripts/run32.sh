#!/usr/bin/env bash
# Runs a native i386 program of the developer build. Where the kernel cannot
# run 32-bit programs itself, it runs them under qemu's user-mode emulation;
# LeakSanitizer cannot stop the world there, so leak checks are off then.
if [ -z "${QV_RUN32:-}" ]; then
  if /lib/ld-linux.so.2 --version >/dev/null 2>&1; then QV_RUN32=native; else QV_RUN32=qemu; fi
fi
if [ "$QV_RUN32" = native ]; then
  exec "$@"
fi
# ASan assumes a 3 GiB address space; qemu would give the program 4 GiB.
export QEMU_RESERVED_VA=${QEMU_RESERVED_VA:-0xb0000000}
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
exec qemu-i386 "$@"
