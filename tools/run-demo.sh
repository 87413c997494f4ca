#!/usr/bin/env bash
# make run: the telemetry stand-in with the demo regatta, then the desktop window.
set -euo pipefail
build=${1:-build}
# Stand-ins for the telemetry service (event "demo") and the imagery tiles; they stop when this process (the app,
# after the exec below) is gone. The first start generates the demo regatta, which takes a few seconds.
here=$(cd "$(dirname "$0")" && pwd)
logs="$build/standin-logs"
mkdir -p "$logs"
SELVANE_REGATTA_GEN="$build/tools/regatta-gen/regatta-gen" \
  node "$here/telemetry-standin/cli.mjs" --port "${TELEMETRY_PORT:-8787}" --demo --log --exit-with $$ >"$logs/telemetry.log" 2>&1 &
node "$here/tile-standin/cli.mjs" --port "${TILE_PORT:-8788}" --exit-with $$ >"$logs/tiles.log" 2>&1 &
for _ in $(seq 1 60); do
  curl -sf "http://127.0.0.1:${TELEMETRY_PORT:-8787}/telemetry/racing-summary/demo" >/dev/null && break
  sleep 0.5
done
echo "telemetry stand-in: http://127.0.0.1:${TELEMETRY_PORT:-8787} (paste a link ending watch/demo/J%2F70%20Open); logs in $logs"
exec "$build/host/selvane"
