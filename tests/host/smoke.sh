#!/usr/bin/env bash
# Host smoke test: starts the real binary under Xvfb, checks that its window "Selvane" is 1440 x 900, takes a
# screenshot and quits it; then the test build of the host checks the page from inside (loaded from the app's
# scheme, bridge present, engine ready) and snapshots it. Screenshots go to $build/host-smoke/.
set -euo pipefail
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
if [ ! -x "$build/host/selvane" ]; then echo "host smoke: FAIL: no host binary in $build (configured with SELVANE_HOST=OFF?)" >&2; exit 1; fi
out="$build/host-smoke"
rm -rf "$out" && mkdir -p "$out"

if [ "${SELVANE_SMOKE_IN_XVFB:-}" != 1 ]; then
  SELVANE_SMOKE_IN_XVFB=1 exec xvfb-run -a -s "-screen 0 1920x1080x24" "$0" "$@"
fi

fail() { echo "host smoke: FAIL: $*" >&2; exit 1; }

start=$(date +%s%N)
"$build/host/selvane" >"$out/selvane.out" 2>"$out/selvane.err" &
pid=$!
win=""
for _ in $(seq 1 200); do
  # GTK also makes a small unmapped leader window with the same name: take the one that is shown.
  for id in $(xwininfo -root -tree 2>/dev/null | awk '/"Selvane"/ {print $1}'); do
    xwininfo -id "$id" | grep -q 'Map State: IsViewable' && win=$id && break
  done
  [ -n "$win" ] && break
  kill -0 "$pid" 2>/dev/null || fail "the host ended early: $(cat "$out/selvane.err")"
  sleep 0.05
done
[ -n "$win" ] || fail "no window titled Selvane"
shown=$(( ($(date +%s%N) - start) / 1000000 ))
geometry=$(xwininfo -id "$win" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h}')
[ "$geometry" = "1440x900" ] || fail "window is $geometry, not 1440x900"
# Wait until the page has painted over the window's own background (GTK's 246,245,244) below the menu bar.
painted=""
for _ in $(seq 1 100); do
  pixel=$(import -window "$win" -crop 1x1+700+500 txt:- 2>/dev/null | grep -o 'srgb([0-9,]*)' | head -1) || true
  if [ -n "$pixel" ] && [ "$pixel" != "srgb(246,245,244)" ]; then painted=$pixel; break; fi
  sleep 0.2
done
[ -n "$painted" ] || fail "the page never painted the window"
ready=$(( ($(date +%s%N) - start) / 1000000 ))
import -window "$win" "$out/window.png"
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
[ "$status" = 0 ] || fail "the host quit with status $status"
[ -s "$out/selvane.err" ] && fail "the host wrote to standard error: $(cat "$out/selvane.err")"
echo "host smoke: window 1440x900 after ${shown} ms, page painted after ${ready} ms, screenshot $out/window.png, quit cleanly"

report=$(timeout 60 "$build/host/selvane_hosttest" --init "$here/startup-probe.js" --driver "$here/smoke-driver.js" --out "$out" \
  2>"$out/hosttest.err") || fail "the page did not get ready: $(cat "$out/hosttest.err")"
echo "$report" | grep '^REPORT'
echo "$report" | grep -q '"engineReady":true' || fail "engine not ready"
started=$(echo "$report" | sed -n 's/^START //p')
# Process start to the page's navigation, its first contentful paint, its start-up (the shell drawn) and the engine.
echo "$report" | sed -n 's/^REPORT //p' | node -e '
  const r = JSON.parse(require("fs").readFileSync(0, "utf8"));
  const p = r.startup ?? {};
  const ms = (t) => (typeof t === "number" ? `${t - Number(process.argv[1])} ms` : "unknown");
  console.log(`host smoke: process start to page navigation ${ms(r.navigationStartMs)}, first paint ${ms(p.firstPaintMs)}, ` +
    `shell drawn ${ms(p.shellAtMs)}, engine ready ${ms(p.engineReadyMs)}`);
  // The shell must not wait for the engine: the start-up runs while the engine still loads.
  if (p.shellAtMs == null || p.engineReadyAtShell !== false) {
    console.error(`host smoke: FAIL: the shell was drawn only once the engine was ready: ${JSON.stringify(p)}`);
    process.exit(1);
  }' "$started" || exit 1
echo "$report" | grep -q '"href":"selvane://localhost/index.html"' || fail "page not served from the app scheme"
echo "$report" | grep -q '"label":"main"' || fail "no bridge for window main"
echo "$report" | grep -q '"reportWorker":{"error":"This is not a standard' || fail "the report workbook's reader did not answer in the host: $(echo "$report" | grep -o '"reportWorker":{[^}]*}')"
[ -s "$out/smoke-page.png" ] || fail "no page snapshot"
echo "host smoke: page ready inside the host, snapshot $out/smoke-page.png"

# The host services through the bridge: scripted pickers, a recording message box and launcher, and a disk that
# refuses writes in one folder the way a read-only drive does.
# The host finds the home folder in the password database, so the scratch folder goes there too.
home=$(getent passwd "$(id -u)" | cut -d: -f6)
scratch=$(mktemp -d "$home/.selvane-hosttest.XXXXXX")
outside=$(mktemp -d /tmp/selvane-outside.XXXXXX)
trap 'rm -rf "$scratch" "$outside"' EXIT
mkdir -p "$scratch/readonly"
{
  printf 'const TEST = %s;\n' "{\"home\":\"$scratch\",\"outside\":\"$outside\",\"readonly\":\"$scratch/readonly\"}"
  cat "$here/services-driver.js"
} >"$out/services-driver.js"
status=0
report=$(timeout 90 "$build/host/selvane_hosttest" --driver "$out/services-driver.js" --out "$out" \
  --refuse-writes-under "$scratch/readonly" 2>"$out/services.err") || status=$?
echo "$report" | sed -n 's/^REPORT //p' | node -e '
  const r = JSON.parse(require("fs").readFileSync(0, "utf8") || "[]");
  for (const c of r) console.log(`${c.ok ? "  ok  " : "  FAIL"} ${c.name}${c.ok ? "" : ": " + JSON.stringify(c.detail)}`);
  console.log(`host services: ${r.filter((c) => c.ok).length} of ${r.length} checks passed`);'
[ "$status" = 0 ] || fail "host services (status $status): $(cat "$out/services.err")"

# The map-only window: a second window of the app through the host's window service.
status=0
report=$(timeout 90 "$build/host/selvane_hosttest" --driver "$here/map-view-driver.js" --out "$out" 2>"$out/map-view.err") || status=$?
echo "$report" | sed -n 's/^REPORT //p' | node -e '
  const r = JSON.parse(require("fs").readFileSync(0, "utf8") || "[]");
  for (const c of r) console.log(`${c.ok ? "  ok  " : "  FAIL"} ${c.name}${c.ok ? "" : ": " + JSON.stringify(c.detail)}`);
  console.log(`map-only window: ${r.filter((c) => c.ok).length} of ${r.length} checks passed`);'
[ "$status" = 0 ] || fail "map-only window (status $status): $(cat "$out/map-view.err")"

# A web process that dies: the host loads the app again; when it dies again soon after that, the window shows a
# notice whose link brings the app back. The test kills the window's web process (a child of the host) with SIGABRT:
# a SIGSEGV sent with kill is swallowed by the JavaScript engine's own fault handler (it traps WebAssembly memory
# faults) and the process lives on. The test host only reports the crash, leaving the recovery to the host.
{
  printf 'const TEST = %s;\n' "{\"mark\":\"$(date +%s%N)\"}"
  cat "$here/crash-driver.js"
} >"$out/crash-driver.js"
"$build/host/selvane_hosttest" --driver "$out/crash-driver.js" --out "$out" --on-crash report \
  >"$out/crash.out" 2>"$out/crash.err" &
crashed_host=$!
killed=0
deadline=$(( $(date +%s) + 120 ))
while :; do
  apps=$(grep '^REPORT' "$out/crash.out" | grep -c '"page":"app"' || true)
  [ "$apps" -ge 3 ] && break
  kill -0 "$crashed_host" 2>/dev/null || fail "the host ended during the crash test: $(tail -5 "$out/crash.err")"
  if [ "$(date +%s)" -ge "$deadline" ]; then
    kill "$crashed_host"
    fail "the page did not come back after its web process was killed: $(tail -5 "$out/crash.err")"
  fi
  # Kill once the app has reported: the first time it is loaded again, the second time the notice shows.
  if [ "$apps" -gt "$killed" ] && [ "$killed" -lt 2 ]; then
    procs=$(pgrep -P "$crashed_host" WebKitWebProces || true)
    [ -n "$procs" ] || { kill "$crashed_host"; fail "no web process under the host"; }
    kill -ABRT $procs
    killed=$((killed + 1))
  fi
  sleep 0.1
done
kill -TERM "$crashed_host"
status=0
wait "$crashed_host" || status=$?
[ "$status" = 0 ] || fail "the host quit with status $status after the crash test: $(tail -5 "$out/crash.err")"
grep '^REPORT' "$out/crash.out" | sed 's/^REPORT //' | node -e '
  const r = require("fs").readFileSync(0, "utf8").split("\n").filter(Boolean).map((l) => JSON.parse(l));
  const start = "selvane://localhost/index.html";
  const bad = [];
  const pages = r.map((p) => p.page).join(",");
  if (pages !== "app,app,notice,app") bad.push(`pages shown ${pages}, not app,app,notice,app`);
  for (const p of r.filter((p) => p.page === "app")) {
    if (!p.engineReady || p.href !== start) bad.push(`the app did not come back ready: ${JSON.stringify(p)}`);
  }
  if (r.filter((p) => p.page === "app").map((p) => p.marked).join(",") !== "false,true,true")
    bad.push("the page lost its storage across the crashes");
  const n = r.find((p) => p.page === "notice") || {};
  if (!/stopped/.test(n.text) || !/crashed/.test(n.text) || n.link !== start) bad.push(`notice: ${JSON.stringify(n)}`);
  if (bad.length) { console.error(bad.join("; ")); process.exit(1); }' || fail "the crash test"
said=$(grep '^selvane: ' "$out/crash.err" || true)
[ "$(echo "$said" | grep -c 'window main stopped (its process crashed); loading it again')" = 1 ] &&
  [ "$(echo "$said" | grep -c 'window main stopped (its process crashed); it stopped again soon after a reload, showing a notice')" = 1 ] &&
  [ "$(echo "$said" | wc -l)" = 2 ] || fail "the host did not say once each that it reloaded and showed the notice: $said"
echo "host crash: the page came back after its web process was killed, and a second kill showed the notice that reloads it"

# The main road inside the host, WebKitGTK drawing the map with software WebGL: the stand-ins serve the demo event
# and the imagery on free ports; the page's telemetry address is routed to the stand-in, as in the browser tests.
standins_out="$out/standins.out"
SELVANE_REGATTA_GEN="$build/tools/regatta-gen/regatta-gen" node "$here/standins.mjs" >"$standins_out" 2>"$out/standins.err" &
standins=$!
trap 'kill "$standins" 2>/dev/null || true; rm -rf "$scratch" "$outside"' EXIT
for _ in $(seq 1 1200); do
  [ -s "$standins_out" ] && break
  kill -0 "$standins" 2>/dev/null || fail "the stand-ins did not start: $(cat "$out/standins.err")"
  sleep 0.1
done
[ -s "$standins_out" ] || fail "the stand-ins did not answer within 120 s"
{
  printf 'const STANDINS = %s;\n' "$(cat "$standins_out")"
  cat "$here/standins-init.js"
} >"$out/main-road-init.js"
{
  printf 'const TEST = %s;\n' '{"link":"http://127.0.0.1:8787/watch/demo/J%2F70%20Open","loadMs":150000}'
  cat "$here/page-prelude.js" "$here/main-road-driver.js"
} >"$out/main-road-driver.js"
# A run that hangs (the test host killed by timeout, status 124) is tried once more: on a fresh checkout the first
# run once stopped answering after the race's rows arrived, and the next run passed. A run that fails is not retried.
for attempt in 1 2; do
  road_start=$(date +%s%N)
  status=0
  report=$(timeout 240 "$build/host/selvane_hosttest" --init "$out/main-road-init.js" --driver "$out/main-road-driver.js" \
    --out "$out" 2>"$out/main-road.err") || status=$?
  road_ms=$(( ($(date +%s%N) - road_start) / 1000000 ))
  [ "$status" = 124 ] && [ "$attempt" = 1 ] || break
  echo "host main road: WARNING: the test host hung (attempt 1), trying once more; its last lines:"
  tail -5 "$out/main-road.err"
done
road=$(echo "$report" | sed -n 's/^REPORT //p')
echo "host main road: $road"
[ "$status" = 0 ] || fail "the main road in the host (status $status): $(tail -20 "$out/main-road.err")"
echo "$road" | node -e '
  const r = JSON.parse(require("fs").readFileSync(0, "utf8"));
  const bad = [];
  if (r.regattaInfo?.eventId !== "demo") bad.push("the demo event did not load");
  if (!(r.playhead?.movedMs > 20000) || r.playhead.playing || !r.playhead.raceInfoTs) bad.push("the playhead did not move and stop");
  for (const k of ["boats", "marks", "trails", "start"]) if (!(r.drawn?.[k] > 0)) bad.push(`no ${k} drawn`);
  if (!(r.repaintedFrames > 1)) bad.push(`the map did not redraw frame after frame (${r.repaintedFrames} frames)`);
  if ((r.alerts ?? []).length) bad.push(`alerts: ${JSON.stringify(r.alerts)}`);
  const p = r.print ?? {};
  if (p.windowOpened !== 0 || !p.hidden || !p.report || p.printed !== 1)
    bad.push(`the printable report did not print from a hidden frame: ${JSON.stringify(p)}`);
  const e = r.engine ?? {};
  if (e.error || !e.letter || !(e.boats > 0) || !e.box.startsWith(`⚙︎ Engine v2 — ${e.letter}`))
    bad.push(`the fleet course engine gave no course: ${JSON.stringify(e)}`);
  if (bad.length) { console.error(bad.join("; ")); process.exit(1); }' || fail "the main road in the host"
errors=$(grep '^\[page \(error\|uncaught\|unhandled\)\]' "$out/main-road.err" | grep -v 'No telemetry data found for this race' || true)
[ -z "$errors" ] || fail "the page reported errors on the main road: $errors"
[ -s "$out/host-main-road.png" ] || fail "no snapshot of the main road"
echo "host main road: loaded, played and drawn in ${road_ms} ms, snapshot $out/host-main-road.png"

# The layout check inside the host: every screen at 1440 x 900 and 1280 x 720 in the real window, against the same
# stand-ins; the probe and the screens are the ones the browser test runs (tests/layout/). Snapshots: $out/host-layout-*.png.
{
  printf 'const TEST = %s;\n' '{"link":"http://127.0.0.1:8787/watch/demo/J%2F70%20Open","loadMs":150000,"sizes":[[1440,900],[1280,720]],"mapQuery":"?view=map&eventId=demo&division=J%2F70%20Open"}'
  cat "$here/page-prelude.js" "$here/../layout/layout-probe.js" "$here/../layout/layout-screens.js" "$here/layout-driver.js"
} >"$out/layout-driver.js"
layout_start=$(date +%s%N)
status=0
report=$(timeout 300 "$build/host/selvane_hosttest" --init "$out/main-road-init.js" --driver "$out/layout-driver.js" \
  --out "$out" 2>"$out/layout.err") || status=$?
layout_ms=$(( ($(date +%s%N) - layout_start) / 1000000 ))
echo "$report" | sed -n 's/^REPORT //p' | node -e '
  const lines = require("fs").readFileSync(0, "utf8").split("\n").filter(Boolean).map((l) => JSON.parse(l));
  let bad = 0, screens = 0;
  for (const r of lines) {
    if (r.error) { console.error(`host layout: ${r.window} window: ${r.error}`); bad++; continue; }
    for (const s of r.results) {
      screens++;
      if (!s.faults.length) continue;
      bad++;
      console.error(`host layout: ${s.screen} ${s.size}:\n  ${s.faults.join("\n  ")}`);
    }
  }
  if (lines.length < 2) { console.error("host layout: the map-only window did not report"); bad++; }
  console.log(`host layout: ${screens} screens checked, ${bad} with faults`);
  process.exit(bad ? 1 : 0);' || fail "the layout check in the host (status $status): $(tail -5 "$out/layout.err")"
[ "$status" = 0 ] || fail "the layout check in the host (status $status): $(tail -20 "$out/layout.err")"
echo "host layout: every screen clean at both sizes in ${layout_ms} ms, snapshots $out/host-layout-*.png"

# The screenshot check: the window's own pixels at 1440 x 900 and 1280 x 720, with the imagery and without it.
screens_start=$(date +%s%N)
SELVANE_REGATTA_GEN="$build/tools/regatta-gen/regatta-gen" node "$here/screens.mjs" "$build" || fail "the screenshot check in the host"
echo "host screens: header, controls, contrast and boats clean at both sizes, with and without imagery, in $(( ($(date +%s%N) - screens_start) / 1000000 )) ms"
