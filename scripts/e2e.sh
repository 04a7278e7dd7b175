#!/usr/bin/env bash
# Runs the end-to-end suites: the real program (build/brivane, or $BRIVANE_BINARY) in its real window,
# driven through WebKitWebDriver by the suites in ui/e2e/*.test.mjs. Needs a display (run it under
# scripts/with-session.sh when there is none). Prints "N passed, N failed"; fails when one fails.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
BRIVANE_BINARY="${BRIVANE_BINARY:-${BUILD:-$root/build}/brivane}"
export BRIVANE_BINARY="$(realpath "$BRIVANE_BINARY")"
if [ ! -x "$BRIVANE_BINARY" ]; then
  echo "e2e: $BRIVANE_BINARY is not built" >&2
  exit 1
fi
if [ -z "${DISPLAY:-}" ]; then
  exec bash "$root/scripts/with-session.sh" bash "$0" "$@"
fi
# Each app the suites start gets its own data and runtime folders; the driver's own files go here.
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
export TMPDIR="$scratch"
cd "$root/ui"
node e2e/run.mjs "$@"
