#!/usr/bin/env bash
# Runs a command inside what the tests need of a desktop session: an X display (Xvfb, with the
# openbox window manager), a D-Bus session bus, and an unlocked keyring for the Secret Service.
# Whatever is already there (a DISPLAY, a session bus) is used as it is.
set -euo pipefail

cleanup_pids=()
cleanup() { for p in "${cleanup_pids[@]}"; do kill "$p" 2>/dev/null || true; done; }
trap cleanup EXIT

if [ -z "${DISPLAY:-}" ]; then
  for n in $(seq 90 120); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
    Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
    cleanup_pids+=($!)
    export DISPLAY=":$n"
    for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
    break
  done
  openbox >/dev/null 2>&1 &
  cleanup_pids+=($!)
fi

if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  eval "$(dbus-launch --sh-syntax)"
  cleanup_pids+=("$DBUS_SESSION_BUS_PID")
fi

if command -v gnome-keyring-daemon >/dev/null; then
  export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$(mktemp -d)}"
  keyring_home="$(mktemp -d)"
  # The keyring lives in a throw-away home of its own; an empty password creates no keyring.
  eval "$(printf 'brivane-test' | HOME="$keyring_home" gnome-keyring-daemon --unlock --components=secrets)"
  export GNOME_KEYRING_CONTROL
fi

"$@"
