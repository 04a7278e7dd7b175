#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer (build-fuzz/) and runs each for SECONDS (first
# argument, default 60) from its corpus in fuzz/corpus/<target>/. New inputs go to
# build-fuzz/corpus/<target>/, a failing input to build-fuzz/crashes/<target>/. Exits non-zero when
# any target fails. `make fuzz` runs them longer; a second argument picks targets by name.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${FUZZ_BUILD:-$root/build-fuzz}"
seconds="${1:-60}"
only="${2:-}"
jobs="${JOBS:-$(nproc)}"

if [ ! -f "$build/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DBRIVANE_FUZZ=ON
fi
cmake --build "$build" -j "$jobs" --target brivane_fuzzers

# Per target: libFuzzer's options. Every input has a time limit, so a blow-up in time (an
# exponential glob, a quadratic scan) fails the run like a crash.
declare -A options=(
  # The sign-in listener serves on a thread of its own that outlives each input until its wait
  # ends; what that running thread holds is not a leak.
  [auth_request]="-max_len=9000 -timeout=10 -detect_leaks=0"
  [dispatch_args]="-max_len=4096 -timeout=25"
  [ignore_rules]="-max_len=2048 -timeout=1"
  [mcp_request]="-max_len=8192 -timeout=25"
  [source_scanner]="-max_len=65536 -timeout=5"
  [store_key]="-max_len=256 -timeout=5"
)
# Targets left out of the run until the faults they find are mended (one line each, with why);
# naming a target on the command line runs it all the same.
declare -A skipped=()

status=0
for target in $(printf '%s\n' "${!options[@]}" | sort); do
  [ -z "$only" ] || [[ " $only " == *" $target "* ]] || continue
  if [ -n "${skipped[$target]:-}" ] && [ -z "$only" ]; then
    echo "== fuzz $target: skipped (${skipped[$target]})"
    continue
  fi
  corpus="$root/fuzz/corpus/$target"
  found="$build/corpus/$target"
  crashes="$build/crashes/$target"
  mkdir -p "$found" "$crashes"
  echo "== fuzz $target for ${seconds}s"
  log="$build/fuzz-$target.log"
  dict=()
  [ -f "$root/fuzz/$target.dict" ] && dict=(-dict="$root/fuzz/$target.dict")
  run_target() {
    # shellcheck disable=SC2086
    "$build/fuzz_$target" "$found" "$corpus" -max_total_time="$seconds" -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$crashes/" "${dict[@]}" ${options[$target]} >"$log" 2>&1
  }
  ok=0
  run_target && ok=1
  # A run that ended with its final figures printed, no report and no reproducer failed after the
  # fuzzing itself (once seen while the machine ran other suites): it is run once more and judged
  # by that run.
  if [ "$ok" = 0 ] && grep -q '^stat::peak_rss_mb' "$log" && ! grep -qE 'ERROR:|property broken' "$log" &&
      [ -z "$(ls -A "$crashes")" ]; then
    echo "fuzz $target ended without a report after its run; once more"
    run_target && ok=1
  fi
  if [ "$ok" = 1 ]; then
    grep -E '^(Done|stat::number_of_executed_units)' "$log" || true
  else
    status=1
    echo "fuzz $target FAILED; reproducer in $crashes/, log $log:"
    grep -E -A30 'ERROR:|property broken|Test unit written|timeout' "$log" | head -60
  fi
done
exit $status
