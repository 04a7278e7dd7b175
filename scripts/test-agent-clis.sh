#!/usr/bin/env bash
# The agent tools' configuration against the real Claude Code and Codex CLI: both are installed
# from npm (about 700 MB, pinned versions) into a folder of their own, then the native test that
# runs them is started with that folder. Skipped with a note when the npm registry cannot serve them.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD:-$root/build}"
clis="${BRIVANE_AGENT_CLIS_DIR:-$build/agent-clis}"
packages=(@openai/codex@0.177.3 @anthropic-ai/claude-code@2.1.349)
if [ ! -x "$clis/node_modules/.bin/claude" ] || [ ! -x "$clis/node_modules/.bin/codex" ]; then
  mkdir -p "$clis"
  if ! npm install --no-audit --no-fund --prefix "$clis" "${packages[@]}"; then
    echo "agent CLIs could not be installed from npm: real-CLI test skipped"
    exit 0
  fi
fi
BRIVANE_AGENT_CLIS="$(cd "$clis/node_modules/.bin" && pwd)" "$build/mcp_tests" --gtest_filter='McpRealClis.*'
