#!/usr/bin/env bash
# Installs the npm packages from their lockfiles, each only when its lock changed: the front end's
# (ui/) and the ONNX Runtime library the speech engine loads (third_party/onnxruntime/).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

install_locked() {  # folder, extra npm ci arguments...
  local dir="$1"; shift
  cd "$dir"
  local stamp=node_modules/.lock-stamp
  if [ -f "$stamp" ] && cmp -s package-lock.json "$stamp"; then return 0; fi
  npm ci --no-audit --no-fund "$@"
  cp package-lock.json "$stamp"
}

install_locked "$root/ui"
# Its install script fetches GPU providers from outside the registries; the CPU library is in the package.
install_locked "$root/third_party/onnxruntime" --ignore-scripts
