#!/usr/bin/env bash
# Prints the benchmarks' figures: every native benchmark (build/bench_*), then the bridge
# benchmarks in the real window (bench/bridge_throughput.mjs). Needs a display; starts a session
# of its own (scripts/with-session.sh) when there is none.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD:-$root/build}"
if [ -z "${DISPLAY:-}" ]; then
  exec bash "$root/scripts/with-session.sh" bash "$0" "$@"
fi
for b in "$build"/bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b"
done
echo "== bridge (real window)"
export BRIVANE_BINARY="$(realpath "$build/brivane")"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
TMPDIR="$scratch" node "$root/bench/bridge_throughput.mjs"
