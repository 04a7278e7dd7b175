#!/usr/bin/env bash
# Runs every suite: native (CTest), front-end logic (Vitest), end to end in the real window.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD:-$root/build}"
export PATH="$root/scripts/bin:$PATH"

status=0
echo "== native suites"
(cd "$build" && ctest --output-on-failure -j "$(nproc)" --timeout 900) || status=1

if [ -f "$root/ui/package.json" ] && grep -q '"test"' "$root/ui/package.json"; then
  echo "== front-end suites"
  (cd "$root/ui" && npm test --silent) || status=1
fi

echo "== MCP client suites"
BUILD="$build" bash "$root/scripts/test-mcp.sh" || status=1

if [ -x "$root/scripts/e2e.sh" ]; then
  echo "== end-to-end suites"
  bash "$root/scripts/e2e.sh" || status=1
fi
exit $status
