#!/usr/bin/env bash
# make run: the telemetry stand-in with the demo regatta, then the desktop window.
set -euo pipefail
build=${1:-build}
exec "$build/host/selvane"
