// The largest fleet playing inside the desktop host: the test build of the host (build/host/selvane_hosttest, the
// shipped window and page with a driver script) under Xvfb at 1440 x 900, WebKitGTK drawing the map with the
// machine's GL (Mesa's software llvmpipe here), the same 100-boat x 10 Hz event as large-fleet.bench.ts from the
// telemetry stand-in. The driver loads the race by its link, plays at 20 x with ten boats' tail trails, and times
// each animation frame and each tick in the page; the frame is printed beside the 33 ms budget and beside the same
// host's floor: the map repainting every frame with no race, and with the race drawn and paused.
// SELVANE_BENCH_RUNS starts the host that many times; WebKit's and Mesa's environment variables pass through to it
// and are printed with the figures.
import { spawn } from 'node:child_process';
import { createWriteStream, existsSync, readdirSync, readFileSync } from 'node:fs';
import { mkdir, writeFile } from 'node:fs/promises';
import { loadavg } from 'node:os';
import { resolve } from 'node:path';
import { afterAll, beforeAll, bench, describe } from 'vitest';
import type { Standin } from '../../tools/telemetry-standin/standin.mjs';
import { serveTiles } from '../../tests/e2e/tiles';
import { DIVISION, EVENT, FRAME_BUDGET_MS, LINK, MINUTES, PLAY_MS, REPAINT_MS, startLargeFleet } from './large-fleet-event';
import { installFrameTimers, playWithTrails, repaintFrames, type PlayFigures, type Spread } from './play-frames';

const REPO = resolve(__dirname, '../..');
const HOST_TESTS = resolve(REPO, 'tests/host');
const HOSTTEST = resolve(REPO, 'build/host/selvane_hosttest');
const OUT = resolve(REPO, 'build/host-bench');
const SCREEN = '1440x900x24';
const TICK_P95_GOAL_MS = 6;
const FRAME_P95_GOAL_MS = 33;
const RUNS = Math.max(1, Number(process.env.SELVANE_BENCH_RUNS) || 1);
/** A host run's limit: the load in WebKit takes about a minute on a quiet machine. */
const RUN_LIMIT_MS = 20 * 60000;
/** The environment that changes how WebKitGTK and Mesa draw, printed with the figures when set. */
const DRAWING_ENV = /^(WEBKIT_|LIBGL_|LP_|GALLIUM_|MESA_|GDK_|EGL_)/;

interface HostReport {
  ok: boolean;
  error?: string;
  viewport?: [number, number, number];
  emptyMap?: Spread;
  loadMs?: number;
  loaded?: boolean;
  play?: PlayFigures;
  stillRace?: Spread;
}

let standin: Standin;
let tiles: Awaited<ReturnType<typeof serveTiles>>;
const results: string[] = [];
const f1 = (x: number) => x.toFixed(1);
const load = () => loadavg().map((x) => x.toFixed(1)).join(' ');

/** Every descendant of a process (by /proc), so the web process WebKit starts is found under xvfb-run. */
function descendants(root: number): number[] {
  const parent = new Map<number, number[]>();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      // The command name sits in brackets and may hold blanks: the parent id is the second field after it.
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      parent.set(ppid, [...(parent.get(ppid) ?? []), Number(name)]);
    } catch {
      // gone meanwhile
    }
  }
  const out: number[] = [];
  const walk = (pid: number) => (parent.get(pid) ?? []).forEach((c) => (out.push(c), walk(c)));
  walk(root);
  return out;
}

/** Which GL the web process drew with: the Mesa driver and GL libraries it has mapped. */
function webProcessGl(root: number): string {
  for (const pid of descendants(root)) {
    try {
      if (!readFileSync(`/proc/${pid}/comm`, 'utf8').startsWith('WebKitWebProces')) continue;
      const maps = readFileSync(`/proc/${pid}/maps`, 'utf8');
      const libs = new Set(maps.match(/[\w.-]*(dri|gallium|EGL_mesa|GLX_mesa|LLVM)[\w.-]*\.so[\w.]*/g) ?? []);
      return libs.size ? [...libs].sort().join(', ') : 'no Mesa driver mapped';
    } catch {
      // gone meanwhile
    }
  }
  return 'web process not found';
}

/** The driver script: the run's settings, the page prelude, the page-side timers and the driver itself. */
function driverSource(): string {
  const test = { link: LINK, loadMs: RUN_LIMIT_MS, playMs: PLAY_MS, repaintMs: REPAINT_MS };
  return [
    `const TEST = ${JSON.stringify(test)};`,
    readFileSync(resolve(HOST_TESTS, 'page-prelude.js'), 'utf8'),
    String(installFrameTimers),
    String(repaintFrames),
    String(playWithTrails),
    readFileSync(resolve(HOST_TESTS, 'fleet-frames-driver.js'), 'utf8'),
  ].join('\n');
}

/** Starts the host under its own Xvfb, waits for the driver's report, and notes the web process's GL on the way. */
function runHost(run: number): Promise<{ report: HostReport; gl: string }> {
  const args = ['-a', '-s', `-screen 0 ${SCREEN}`, HOSTTEST, '--init', `${OUT}/init.js`, '--driver', `${OUT}/driver.js`, '--out', OUT];
  const child = spawn('xvfb-run', args, { stdio: ['ignore', 'pipe', 'pipe'] });
  const log = createWriteStream(`${OUT}/host-${run}.err`);
  let stdout = '';
  let stderr = '';
  let gl = 'not seen';
  child.stdout.on('data', (b: Buffer) => (stdout += b));
  child.stderr.on('data', (b: Buffer) => {
    log.write(b);
    const before = stderr.length;
    stderr += b;
    if (stderr.indexOf('fleet frames: loaded', Math.max(0, before - 40)) >= 0 && gl === 'not seen') gl = webProcessGl(child.pid!);
  });
  const limit = setTimeout(() => child.kill('SIGTERM'), RUN_LIMIT_MS);
  return new Promise((done) => {
    child.on('close', (code) => {
      clearTimeout(limit);
      log.end();
      const line = stdout.split('\n').find((l) => l.startsWith('REPORT '));
      const report: HostReport = line ? JSON.parse(line.slice(7)) : { ok: false, error: `no report (status ${code})` };
      if (!report.ok) report.error = `${report.error}\n${stderr.split('\n').slice(-15).join('\n')}`;
      done({ report, gl });
    });
  });
}

beforeAll(async () => {
  if (!existsSync(HOSTTEST)) {
    results.push(`  no host test build at ${HOSTTEST} (configured with SELVANE_HOST=OFF?): not measured`);
    return;
  }
  const fleet = await startLargeFleet();
  standin = fleet.standin;
  // The stand-in reads the event's rows on its first page request, a minute or more on a busy machine: done here, so
  // the page's own requests (60 s each) do not wait for it.
  const { begin, end } = fleet.race;
  await fetch(`${standin.url}/telemetry/event/${EVENT}?${new URLSearchParams({ after: String(begin), before: String(end), division: DIVISION, limit: '1' })}`);
  tiles = await serveTiles();
  await mkdir(OUT, { recursive: true });
  const standins = { telemetry: standin.url, tiles: tiles.origin };
  await writeFile(`${OUT}/init.js`, `const STANDINS = ${JSON.stringify(standins)};\n${readFileSync(resolve(HOST_TESTS, 'standins-init.js'), 'utf8')}`);
  await writeFile(`${OUT}/driver.js`, driverSource());
  const env = Object.entries(process.env).filter(([k]) => DRAWING_ENV.test(k)).map(([k, v]) => `${k}=${v}`);
  results.push(`  environment: ${env.length ? env.join(' ') : 'none of WebKit\'s or Mesa\'s own'}; load average at the start ${load()}`);
  const reports: HostReport[] = [];
  for (let run = 0; run < RUNS; run++) {
    const { report, gl } = await runHost(run);
    if (!report.ok) {
      results.push(`  run ${run + 1} failed: ${report.error}`);
      continue;
    }
    if (!report.loaded) results.push(`  run ${run + 1}: the race did not load`);
    if (run === 0) results.push(`  web process GL: ${gl}; page ${report.viewport?.join(' x ')} (CSS px x dpr)`);
    process.stderr.write(`host frames: run ${run + 1} frame median ${f1(report.play!.frameMedian)} ms, p95 ${f1(report.play!.frameP95)} ms\n`);
    reports.push(report);
  }
  if (!reports.length) return;
  const each = (pick: (r: HostReport) => number) => reports.map((r) => f1(pick(r))).join(' / ');
  results.push(
    `  load by link: ${each((r) => r.loadMs! / 1000)} s`,
    `  tick at 20 x with trails: median ${each((r) => r.play!.tickMedian)} ms, p95 ${each((r) => r.play!.tickP95)} ms over ${each((r) => r.play!.ticks)}` +
      `  | frame budget ${FRAME_BUDGET_MS} ms (goal p95 ${TICK_P95_GOAL_MS} ms)`,
    `  frame while playing: median ${each((r) => r.play!.frameMedian)} ms, p95 ${each((r) => r.play!.frameP95)} ms over ${each((r) => r.play!.frames)} frames` +
      `  | frame budget ${FRAME_BUDGET_MS} ms (goal p95 ${FRAME_P95_GOAL_MS} ms)`,
    `    floor, the map repainting every frame, no page code: empty map median ${each((r) => r.emptyMap!.median)} ms, p95 ${each((r) => r.emptyMap!.p95)} ms;` +
      ` the race drawn, paused: median ${each((r) => r.stillRace!.median)} ms, p95 ${each((r) => r.stillRace!.p95)} ms`,
    `  load average at the end ${load()}`,
  );
}, RUNS * RUN_LIMIT_MS + 600000);

afterAll(async () => {
  console.log(`\n100 boats x 10 Hz x ${MINUTES} min in the host under Xvfb (WebKitGTK, ${SCREEN}):\n${results.join('\n')}`);
  await standin?.close();
  await tiles?.close();
});

describe('100 boats x 10 Hz in the host under Xvfb (figures printed at the end)', () => {
  bench('measured in beforeAll', () => {}, { iterations: 1, warmupIterations: 0 });
});
