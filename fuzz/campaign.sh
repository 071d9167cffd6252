#!/usr/bin/env bash
# A long fuzzing campaign with the libFuzzer targets of the linux32 build.
#
#   fuzz/campaign.sh [-j JOBS] [-n EXECUTIONS] [-t SECONDS] [TARGET...]
#       starts JOBS processes per target in the background (default 4), which
#       together run EXECUTIONS inputs (default 1000000) or stop after SECONDS
#       (default 36000); targets default to all that are built (qvops, ...)
#   fuzz/campaign.sh --report [TARGET...]
#       executions so far and the inputs that failed, per target
#   fuzz/campaign.sh --stop
#       stops the running jobs (their final counts go to the logs)
#
# QV_FUZZ_TIMEOUT: seconds after which an input counts as a hang (default 60;
# 0 turns libFuzzer's alarm signal off).
# Build first: cmake --preset linux32 && cmake --build --preset linux32.
# Everything goes to build/linux32/fuzz-campaign/<target>/: new inputs in
# corpus/ (a later campaign starts from them), failing inputs as crash-*,
# leak-*, timeout-* or oom-*, one log per job. Copy a failing input into
# fuzz/corpus/<target>/ once its fault is fixed, so that ctest replays it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QV_BUILD_DIR:-$root/build/linux32}
out=$build/fuzz-campaign
run32=$root/scripts/run32.sh
# shellcheck source=fuzz-env.sh
. "$root/fuzz/fuzz-env.sh"

plugin_of() { echo "${1^^}"; }
all_targets() {
  for bin in "$build"/fuzz-clang/fuzz_*; do
    [ -x "$bin" ] && basename "$bin" | sed 's/^fuzz_//'
  done
}

report() {
  local t logs execs
  for t in "$@"; do
    logs=("$out/$t"/job-*.log)
    execs=0
    if [ -e "${logs[0]}" ]; then
      for log in "${logs[@]}"; do
        # the final count, or the last progress line of a job still running
        n=$(grep -a 'stat::number_of_executed_units' "$log" | tail -1 | awk '{print $2}' || true)
        [ -n "$n" ] || n=$(grep -aoE '^#[0-9]+' "$log" | tail -1 | tr -d '#' || true)
        execs=$((execs + ${n:-0}))
      done
    fi
    echo "$t: $execs executions"
    ls "$out/$t" 2>/dev/null | grep -E '^(crash|leak|timeout|oom|slow-unit)-' | sed "s|^|  failing input: $out/$t/|" || true
  done
}

jobs=4 execs=1000000 seconds=36000
case "${1:-}" in
  --report)
    shift
    [ $# -gt 0 ] || set -- $(all_targets)
    report "$@"
    exit 0
    ;;
  --stop)
    for pidfile in "$out"/*/job-*.pid; do
      [ -e "$pidfile" ] || continue
      pid=$(cat "$pidfile")
      # only a job of ours: the pid may have been reused since
      if tr '\0' ' ' < "/proc/$pid/cmdline" 2>/dev/null | grep -q "fuzz-campaign/"; then
        kill -INT "$pid"
      fi
      rm -f "$pidfile"
    done
    exit 0
    ;;
esac
while getopts "j:n:t:" opt; do
  case $opt in
    j) jobs=$OPTARG ;;
    n) execs=$OPTARG ;;
    t) seconds=$OPTARG ;;
    *) sed -n '2,20p' "$0" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[ $# -gt 0 ] || set -- $(all_targets)
[ $# -gt 0 ] || { echo "no fuzz targets built in $build/fuzz-clang" >&2; exit 1; }

stamp=$(date +%s)
for t in "$@"; do
  bin=$build/fuzz-clang/fuzz_$t
  [ -x "$bin" ] || { echo "$bin is not built" >&2; exit 1; }
  dir=$out/$t
  mkdir -p "$dir/corpus"
  # the jobs run a copy, so that rebuilding meanwhile leaves them alone
  cp "$bin" "$dir/fuzz_$t-$stamp"
  bin=$dir/fuzz_$t-$stamp
  # Seeds: the plug-in's fixtures, the regression corpus and what earlier
  # campaigns found (the emulated libFuzzer cannot list these folders itself).
  seed_dirs=()
  for d in "$root/$(plugin_of "$t")_DLL/tests/fixtures" "$root/fuzz/corpus/$t" "$dir/corpus"; do
    [ -d "$d" ] && seed_dirs+=("$d")
  done
  find "${seed_dirs[@]}" -maxdepth 1 -type f ! -name '*.sh' | paste -sd, - > "$dir/seeds-$stamp.txt"
  for j in $(seq 1 "$jobs"); do
    log=$dir/job-$stamp-$j.log
    nohup "$run32" "$bin" -seed=$(((stamp % 100000000) * 8 + j)) -runs=$(((execs + jobs - 1) / jobs)) -max_total_time="$seconds" \
      -timeout="${QV_FUZZ_TIMEOUT:-60}" -rss_limit_mb=2048 -print_final_stats=1 -reload=0 -artifact_prefix="$dir/" \
      -seed_inputs=@"$dir/seeds-$stamp.txt" "$dir/corpus" > "$log" 2>&1 &
    echo $! > "$dir/job-$stamp-$j.pid"
  done
  echo "$t: $jobs jobs started, logs in $dir"
done
