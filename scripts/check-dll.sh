#!/usr/bin/env bash
# check-dll.sh PLUGIN.dll EXPECTED
# Reads a plug-in DLL's file without running it: its export table must be
# exactly EXPECTED (one export a line: "ordinal name", or "ordinal -" for an
# export by ordinal only, ordinal base 1), it may import from Windows' own
# DLLs only, and it is a release DLL: no debug section is left in it, and its
# .gnu_debuglink names the debug file beside it (PLUGIN.dll.debug), which
# holds them.
set -euo pipefail
dll=$1 expected=$2
objdump=${OBJDUMP:-i686-w64-mingw32-objdump}
dump=$("$objdump" -p "$dll")

actual=$(awk '
  /^Export Address Table -- Ordinal Base/ { base = $NF; section = "eat"; next }
  /^\[Ordinal\/Name Pointer\] Table/ { section = "names"; next }
  /^$/ { section = "" }
  section == "eat" && /\+base\[/ {
    match($0, /\+base\[ *[0-9]+\]/); s = substr($0, RSTART, RLENGTH); gsub(/[^0-9]/, "", s)
    ord[s + 0] = 1
  }
  section == "names" && /^\t\[/ {
    i = $0; sub(/^\t\[ */, "", i); sub(/\].*/, "", i)
    name[i + base] = $NF
  }
  END {
    if (base != 1) print "ordinal base " base
    for (o in ord) printf "%d %s\n", o, (o in name) ? name[o] : "-"
  }' <<<"$dump" | sort -n)

status=0
if ! diff -u <(grep -v '^\s*$' "$expected") <(echo "$actual") >&2; then
  echo "FAIL: export table of $dll differs from $expected" >&2
  status=1
fi

allowed='^(KERNEL32|MSVCRT|USER32|GDI32|ADVAPI32|OLE32|OLEAUT32|WINMM|AVIFIL32|MSVFW32)\.DLL$'
while read -r imported; do
  if ! [[ ${imported^^} =~ $allowed ]]; then
    echo "FAIL: $dll imports from $imported" >&2
    status=1
  fi
done < <(sed -n 's/^\tDLL Name: //p' <<<"$dump")

objcopy=${OBJCOPY:-${objdump%objdump}objcopy}
# the file name that a DLL's .gnu_debuglink holds
debuglink() {
  local tmp
  tmp=$(mktemp -d)
  "$objcopy" --dump-section .gnu_debuglink="$tmp/link" "$1" "$tmp/copy" && tr '\0' '\n' <"$tmp/link" | head -n 1
  rm -rf "$tmp"
}
sections() { "$objdump" -h "$1" | awk '$1 ~ /^[0-9]+$/ { print $2 }'; }
if debug=$(sections "$dll" | grep '^\.debug'); then
  echo "FAIL: $dll carries debug sections:" $debug >&2
  status=1
fi
if ! sections "$dll" | grep -qx '\.gnu_debuglink'; then
  echo "FAIL: $dll has no .gnu_debuglink" >&2
  status=1
elif [ "$(debuglink "$dll")" != "$(basename "$dll").debug" ]; then
  echo "FAIL: $dll links to debug file '$(debuglink "$dll")', not $(basename "$dll").debug" >&2
  status=1
elif ! sections "$dll.debug" | grep -qx '\.debug_info'; then
  echo "FAIL: $dll.debug beside $dll holds no debug information" >&2
  status=1
fi

[ "$status" = 0 ] && echo "$dll: $(echo "$actual" | wc -l) exports as expected, system imports only, stripped with $(basename "$dll").debug beside it"
exit "$status"
