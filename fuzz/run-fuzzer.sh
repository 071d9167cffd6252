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
# Under qemu an i386 program may map memory up to 4 GiB, while AddressSanitizer,
# which takes the kernel for a 32-bit one, keeps shadow below 3 GiB only (and
# trips over blocks that end right at 3 GiB): hold qemu well below it.
export QEMU_RESERVED_VA=${QEMU_RESERVED_VA:-0xb0000000}
# A host's allocation can fail in a 32-bit process: the plug-ins and their
# libraries must then report it, so the sanitizer hands back null instead
# of ending the run.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}allocator_may_return_null=1"
# Leaks: the targets count the heap themselves (fuzz_target.h), leaving out
# the codec libraries' known leaks. Where the kernel runs i386 programs,
# LeakSanitizer would run too and report those known leaks: it is off.
export ASAN_OPTIONS="$ASAN_OPTIONS:detect_leaks=0"
# Under qemu a signal can leave the main thread with another thread's
# thread-local storage (qemu-i386 7.2), and libFuzzer's hang limit is an alarm
# signal: there it is off, and a hang is caught by the time limit around.
if /lib/ld-linux.so.2 --version >/dev/null 2>&1; then hang_limit=60; else hang_limit=0; fi
common=(-rss_limit_mb=2048 -timeout=$hang_limit -print_final_stats=1)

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
