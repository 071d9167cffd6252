# Settings of every fuzz run (sourced by run-fuzzer.sh and campaign.sh);
# scripts/run32.sh adds the emulator's own where one is needed.
# A host's allocation can fail in a 32-bit process: the plug-ins and their
# libraries must then report it, so the sanitizer hands back null instead
# of ending the run.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}allocator_may_return_null=1"
# Where LeakSanitizer runs (natively), the libraries' own known leaks are
# not the plug-ins' fault.
export LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/lsan-known-leaks.supp:print_suppressions=0"
