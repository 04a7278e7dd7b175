#!/usr/bin/env bash
# Installs the front end's npm packages from ui/package-lock.json, only when the lock changed.
set -euo pipefail
cd "$(dirname "$0")/../ui"
stamp=node_modules/.lock-stamp
if [ -f "$stamp" ] && cmp -s package-lock.json "$stamp"; then exit 0; fi
npm ci --no-audit --no-fund
cp package-lock.json "$stamp"
