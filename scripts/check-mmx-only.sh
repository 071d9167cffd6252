#!/usr/bin/env bash
# check-mmx-only.sh PLUGIN.dll FUNCTION
# Disassembles FUNCTION of a plug-in DLL and fails if it names an xmm
# register: a path that the host may select on a processor with MMX (and
# PSHUFW) but without SSE must hold no SSE code. The DLL ships stripped, so
# the function's address range comes from the symbols of its debug file
# (PLUGIN.dll.debug beside it): from the function's address up to the next
# symbol's. FUNCTION is matched as a part of the (mangled) symbol name.
set -euo pipefail
dll=$1 function=$2
objdump=${OBJDUMP:-i686-w64-mingw32-objdump}
nm=${NM:-${objdump%objdump}nm}
symbols=$dll.debug
[ -f "$symbols" ] || symbols=$dll

# nm -n lists the symbols by address, all of one width of hex digits: they
# compare as strings
range=$("$nm" -n "$symbols" | awk -v f="$function" '
  $1 !~ /^[0-9a-f]+$/ { next }
  start != "" && stop == "" && ("x" $1) > ("x" start) { stop = $1 }
  start == "" && $2 ~ /^[Tt]$/ && index($3, f) { start = $1; name = $3 }
  END { if (start != "" && stop != "") print "0x" start, "0x" stop, name }')
if [ -z "$range" ]; then
  echo "FAIL: no function $function in the symbols of $symbols" >&2
  exit 1
fi
read -r start stop name <<<"$range"

code=$("$objdump" -d --no-show-raw-insn --start-address="$start" --stop-address="$stop" "$dll" |
       awk '/^ *[0-9a-f]+:\t/')
if [ -z "$code" ]; then
  echo "FAIL: no code of $name at $start-$stop in $dll" >&2
  exit 1
fi
status=0
if grep -q 'xmm' <<<"$code"; then
  echo "FAIL: $name in $dll uses xmm registers (SSE):" >&2
  grep 'xmm' <<<"$code" >&2
  status=1
fi
if ! grep -q 'pshufw' <<<"$code"; then
  echo "FAIL: $name at $start-$stop in $dll holds no pshufw: is this the vector packer?" >&2
  status=1
fi
[ "$status" = 0 ] && echo "$name in $dll ($start-$stop, $(wc -l <<<"$code") instructions): MMX, no xmm register"
exit "$status"
