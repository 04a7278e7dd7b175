#!/usr/bin/env bash
# The MCP server against the official TypeScript SDK client (ui/mcp-tests, node's test runner),
# served by the headless host of the build folder.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD:-$root/build}"
export BRIVANE_HOST="$build/brivane-host"
cd "$root/ui"
exec node --test mcp-tests/
