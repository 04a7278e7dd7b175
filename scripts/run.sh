#!/usr/bin/env bash
# Starts the program (build/brivane). On a desktop it first registers the program as the handler
# of brivane: links for this user (a .desktop file naming this build), which is quick and harmless
# to repeat.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
program="$(realpath "${BUILD:-$root/build}/brivane")"

apps="${XDG_DATA_HOME:-$HOME/.local/share}/applications"
if mkdir -p "$apps" 2>/dev/null; then
  sed "s|^Exec=brivane|Exec=\"$program\"|" "$root/packaging/brivane.desktop" > "$apps/brivane.desktop"
  command -v update-desktop-database >/dev/null && update-desktop-database -q "$apps" 2>/dev/null || true
  command -v xdg-mime >/dev/null && xdg-mime default brivane.desktop x-scheme-handler/brivane 2>/dev/null || true
fi

# Without VITE_BRIVANE_ACCOUNT_URL the front end is built for the development account service on
# loopback (a fixture, see README.md); it runs for as long as this process (then the program) does.
if [ -z "${VITE_BRIVANE_ACCOUNT_URL:-}" ]; then
  node "$root/scripts/dev-account-service.mjs" --exit-with $$ >/dev/null 2>&1 &
fi

if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "run: no display; starting one (Xvfb) for the program" >&2
  exec bash "$root/scripts/with-session.sh" "$program" "$@"
fi
exec "$program" "$@"
