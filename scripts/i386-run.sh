#!/usr/bin/env bash
# Runs a command where 32-bit x86 programs run: Linux i386 programs, and Wine
# with the Windows programs it starts.
#
#   i386-run.sh COMMAND [ARGS...]   run COMMAND so that its i386 programs run
#   i386-run.sh --mode              print how i386 programs run from here:
#                                   native, emulated (here, in the namespace),
#                                   namespace (only through this runner) or none
#
# Where the kernel runs 32-bit code, COMMAND simply runs. Where it does not,
# COMMAND runs in a user, mount and PID namespace of its own whose private
# binfmt_misc hands every i386 ELF program to the qemu-i386 that
# scripts/fetch-qemu.sh keeps in the dependency cache. Nothing outside the
# namespace changes, and when COMMAND ends every process left in it ends too
# (a persistent wineserver, Xvfb), so nothing outlives one run.
#
# QV_I386=emulated takes the namespace and qemu even where the kernel runs
# 32-bit code (to try the emulated road on such a machine).
set -euo pipefail

ENTRY=qv-i386
BINFMT=/proc/sys/fs/binfmt_misc
QEMU=${QV_QEMU_I386:-${QV_DEPS_CACHE:-/var/cache/qvplugins}/qemu-i386}

# i386 ELF executables and shared objects (ELFCLASS32, little endian, EM_386)
MAGIC='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
MASK='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'

inside() { [ -e "$BINFMT/$ENTRY" ]; }
native() {
  ! inside && [ "${QV_I386:-}" != emulated ] && /lib/ld-linux.so.2 --version >/dev/null 2>&1
}
can_emulate() {
  [ -x "$QEMU" ] && "$QEMU" --version >/dev/null 2>&1 &&
    unshare --user --map-root-user --mount true 2>/dev/null
}

case "${1:-}" in
  --mode)
    if inside; then echo emulated
    elif native; then echo native
    elif can_emulate; then echo namespace
    else echo none
    fi
    exit 0 ;;
  --in-namespace)
    # pid 1 of the new namespace: register the emulator, run the command,
    # and leave (which ends whatever the command left running).
    shift
    mount -t binfmt_misc binfmt_misc "$BINFMT"
    qemu=$(readlink -f "$QEMU")
    # F: the kernel opens the interpreter now, so it need not be visible later.
    printf ':%s:M::%s:%s:%s:F' "$ENTRY" "$MAGIC" "$MASK" "$qemu" >"$BINFMT/register"
    rc=0
    "$@" || rc=$?
    exit "$rc" ;;
  "")
    echo "usage: $0 COMMAND [ARGS...] | --mode" >&2
    exit 2 ;;
esac

if inside || native; then
  exec "$@"
fi
if ! can_emulate; then
  echo "i386-run: this machine runs no 32-bit x86 code, and cannot emulate it here:" >&2
  echo "  needs $QEMU (scripts/setup.sh fetches it) and user namespaces (unshare --user)" >&2
  exit 127
fi
exec unshare --user --map-root-user --mount --pid --fork --kill-child --mount-proc \
  "$BASH" "${BASH_SOURCE[0]}" --in-namespace "$@"
