#!/usr/bin/env bash
# Runs every suite: native (CTest), front-end logic (Vitest), end to end in the real window.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD:-$root/build}"
export PATH="$root/scripts/bin:$PATH"

status=0
# The capture suites' X server, 3840x2160 with two monitors set by the tests, shared by all their
# processes (each would start one of its own without it).
if [ -z "${BRIVANE_TEST_DISPLAY:-}" ]; then
  source "$root/scripts/xvfb.sh"
  start_xvfb 3840x2160x24 || { echo "Xvfb did not start" >&2; exit 1; }
  trap 'kill $XVFB_PID 2>/dev/null || true' EXIT
  export BRIVANE_TEST_DISPLAY="$XVFB_DISPLAY"
fi

echo "== native suites"
(cd "$build" && ctest --output-on-failure -j "$(nproc)" --timeout 900) || status=1

asan_build="${ASAN_BUILD:-$root/build-asan}"
if [ -f "$asan_build/CTestTestfile.cmake" ]; then
  echo "== native suites under AddressSanitizer and UndefinedBehaviorSanitizer"
  # Any report fails the run: undefined behaviour ends the process at once, and AddressSanitizer's
  # reports (leaks at exit too) are kept in files, so that one from a child process (the headless
  # host) fails the run even when its test passed.
  reports="$asan_build/sanitizer-reports"
  rm -rf "$reports" && mkdir -p "$reports"
  (cd "$asan_build" &&
    ASAN_OPTIONS="log_path=$reports/asan:detect_leaks=1" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    ctest --output-on-failure -j "$(nproc)" --timeout 1800) || status=1
  if compgen -G "$reports/*" >/dev/null; then
    echo "sanitizer reports:"
    cat "$reports"/*
    status=1
  fi
fi

echo "== fuzz targets"
bash "$root/scripts/fuzz.sh" "${FUZZ_SECONDS:-60}" || status=1

if [ -f "$root/ui/package.json" ] && grep -q '"test"' "$root/ui/package.json"; then
  echo "== front-end suites"
  (cd "$root/ui" && npm test --silent) || status=1
fi

echo "== MCP client suites"
BUILD="$build" bash "$root/scripts/test-mcp.sh" || status=1

echo "== agent tools' configuration with the real agent CLIs"
BUILD="$build" bash "$root/scripts/test-agent-clis.sh" || status=1

if [ -x "$root/scripts/e2e.sh" ]; then
  echo "== end-to-end suites"
  bash "$root/scripts/e2e.sh" || status=1
fi
exit $status
