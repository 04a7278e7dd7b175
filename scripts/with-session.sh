#!/usr/bin/env bash
# Runs a command inside what the tests need of a desktop session: an X display (Xvfb, with the
# openbox window manager), a D-Bus session bus, and an unlocked keyring for the Secret Service.
# Whatever is already there (a DISPLAY, a session bus) is used as it is.
set -euo pipefail

cleanup_pids=()
cleanup_dirs=()
cleanup() {
  for p in "${cleanup_pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for d in "${cleanup_dirs[@]}"; do rm -rf "$d"; done
}
trap cleanup EXIT

if [ -z "${DISPLAY:-}" ]; then
  source "$(dirname "$0")/xvfb.sh"
  start_xvfb 1920x1080x24 || { echo "Xvfb did not start" >&2; exit 1; }
  cleanup_pids+=("$XVFB_PID")
  export DISPLAY="$XVFB_DISPLAY"
  openbox >/dev/null 2>&1 &
  cleanup_pids+=($!)
fi

own_bus=0
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  eval "$(dbus-launch --sh-syntax)"
  cleanup_pids+=("$DBUS_SESSION_BUS_PID")
  own_bus=1
fi

# A keyring of our own only on a bus of our own: a session that was already there keeps its own
# keyring, and the tests never replace or unlock it.
if [ "$own_bus" = 1 ] && command -v gnome-keyring-daemon >/dev/null; then
  if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
    XDG_RUNTIME_DIR="$(mktemp -d)"
    cleanup_dirs+=("$XDG_RUNTIME_DIR")
    export XDG_RUNTIME_DIR
  fi
  keyring_home="$(mktemp -d)"
  cleanup_dirs+=("$keyring_home")
  # The keyring lives in a throw-away home of its own (its files go under XDG_DATA_HOME, so that
  # too); an empty password creates no keyring. It ends with the bus.
  eval "$(printf 'brivane-test' | HOME="$keyring_home" XDG_DATA_HOME="$keyring_home/data" \
    gnome-keyring-daemon --unlock --components=secrets)"
  export GNOME_KEYRING_CONTROL
fi

"$@"
