#!/usr/bin/env bash
# Prints the benchmarks' figures: every native benchmark (build/bench_*), the memory queries on two
# larger trees (bench_memory_query on a generated tree and on the Boost headers), then the benchmarks in
# the real window: the bridge (bench/bridge_throughput.mjs: channel roads, invoke round trip),
# terminal output into the page (bench/pty_webview.mjs) and the terminal view's output path
# (ui/e2e/terminal.bench.mjs), keystroke to echo in a real pane, idle and under load
# (bench/keystroke_echo.mjs), and the Editor tool (ui/e2e/editor.bench.mjs). Needs a display; starts a session of its own
# (scripts/with-session.sh) when there is none. The figures depend on what else the machine runs:
# each benchmark prints the load average next to its figures.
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
# The code memory's queries on larger indexes: the generated tree of 30,000 files and the Boost
# headers the build installs (dense C++, about a million symbols).
mem_scratch="$(mktemp -d)"
"$build/bench_memory_index" --generate "$mem_scratch/generated" 30000 >/dev/null
echo "== bench_memory_query on a generated tree of 30,000 files"
"$build/bench_memory_query" "$mem_scratch/generated" --queries
rm -rf "$mem_scratch"
if [ -d /usr/include/boost ]; then
  echo "== bench_memory_query on the Boost headers"
  "$build/bench_memory_query" /usr/include/boost --queries
fi
echo "== agent memory tools against the program's memory commands"
BRIVANE_HOST="$build/brivane-host" node "$root/bench/mcp_memory_tools.mjs"
echo "== agent git_manage against the git program's status runs"
BRIVANE_HOST="$build/brivane-host" node "$root/bench/mcp_git_manage.mjs"
echo "== agent workspace_health against the git program's status runs"
BRIVANE_HOST="$build/brivane-host" node "$root/bench/mcp_workspace_health.mjs"
export BRIVANE_BINARY="$(realpath "${BRIVANE_BINARY:-$build/brivane}")"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
echo "== bridge (real window)"
TMPDIR="$scratch" node "$root/bench/bridge_throughput.mjs"
echo "== terminal output into the page (real window)"
TMPDIR="$scratch" node "$root/bench/pty_webview.mjs"
echo "== terminal view (real window)"
TMPDIR="$scratch" bash "$root/scripts/e2e.sh" e2e/terminal.bench.mjs
echo "== keystroke to echo (real window)"
TMPDIR="$scratch" BUILD="$build" node "$root/bench/keystroke_echo.mjs"
echo "== editor (real window)"
TMPDIR="$scratch" bash "$root/scripts/e2e.sh" e2e/editor.bench.mjs
echo "== git tool (real window)"
TMPDIR="$scratch" bash "$root/scripts/e2e.sh" e2e/git.bench.mjs
echo "== launched apps (real window)"
TMPDIR="$scratch" bash "$root/scripts/e2e.sh" e2e/apps.bench.mjs
echo "== memory tool (real window)"
TMPDIR="$scratch" bash "$root/scripts/e2e.sh" e2e/memory.bench.mjs
echo "== browser tool (real window)"
TMPDIR="$scratch" bash "$root/scripts/e2e.sh" e2e/browser.bench.mjs
echo "== screenshots panel (real window)"
TMPDIR="$scratch" bash "$root/scripts/e2e.sh" e2e/screenshots.bench.mjs
