#!/usr/bin/env bash
# Host smoke test: starts the real binary under Xvfb and checks the window and the page.
set -euo pipefail
build=${1:-build}
if [ ! -x "$build/host/selvane" ]; then echo "host smoke: no host binary yet, skipped"; exit 0; fi
