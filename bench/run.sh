#!/usr/bin/env bash
# Builds the benchmark without sanitizers (preset linux32-bench) and runs it,
# under qemu where the kernel cannot run 32-bit programs. Extra arguments go
# to the program (e.g. --benchmark_filter=opus). Each pair runs for about
# QVBENCH_MIN_TIME seconds (default 20); the table at the end gives the
# median ratio plug-in / direct of each pair.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset linux32-bench >/dev/null
cmake --build --preset linux32-bench
exec scripts/run32.sh build/linux32-bench/bin/qvbench --benchmark_min_time="${QVBENCH_MIN_TIME:-20}" "$@"
