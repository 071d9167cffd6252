#!/usr/bin/env bash
# Runs a libFuzzer target of the linux32 build (under qemu where the kernel
# cannot run i386 programs, see scripts/run32.sh).
#   run-fuzzer.sh bounded BIN WORKDIR SEEDDIR...  a short run with a fixed seed:
#       QV_FUZZ_RUNS executions (default 4000) or 30 s, whichever ends first;
#       new inputs go to WORKDIR/corpus, a crashing input to WORKDIR/
#   run-fuzzer.sh replay BIN DIR                    every file of DIR once
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
run32="$here/../scripts/run32.sh"
mode=$1 bin=$2
shift 2
# shellcheck source=fuzz-env.sh
. "$here/fuzz-env.sh"
common=(-rss_limit_mb=2048 -timeout=60 -print_final_stats=1)

# The seeds as a list of files: an emulated i386 libFuzzer cannot list
# directories whose entries have 64-bit inode numbers.
seed_list() {
  local d dirs=()
  for d in "$@"; do [ -d "$d" ] && dirs+=("$d"); done
  find "${dirs[@]}" -maxdepth 1 -type f ! -name '*.sh' | sort | paste -sd, -
}
case "$mode" in
  bounded)
    work=$1
    shift
    rm -rf "$work"
    mkdir -p "$work/corpus"
    exec "$run32" "$bin" "${common[@]}" -seed=1 -runs="${QV_FUZZ_RUNS:-4000}" -max_total_time=30 \
      -artifact_prefix="$work/" -seed_inputs="$(seed_list "$@")" "$work/corpus"
    ;;
  replay)
    files=("$1"/*)
    if [ ! -e "${files[0]}" ]; then
      echo "no inputs in $1"
      exit 0
    fi
    exec "$run32" "$bin" "${common[@]}" "${files[@]}"
    ;;
  *)
    echo "usage: $0 bounded BIN WORKDIR SEEDDIR... | replay BIN DIR" >&2
    exit 2
    ;;
esac
