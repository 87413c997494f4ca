// The field's largest fleets in the page, in headless Chromium: 100 boats at 10 Hz for an hour (about 3.6 M rows,
// some 400 MB of telemetry JSON in 36 pages) served by the telemetry stand-in. Each figure is printed beside its
// same-run floor or budget:
// - the load by link to a playable race, beside fetching the same pages and JSON.parse of each in the same page;
// - the memory after the load (after a collection): JS heap, typed arrays and WebAssembly memory, beside the size
//   of the telemetry JSON;
// - one tick of the race clock (JS) playing at 20 x with ten boats' trails, and the frame time while playing,
//   beside the 33 ms frame budget, and beside the frame of the page's map repainting with no page code running
//   (empty, and with the race drawn and paused): the software-GL floor of this headless setup;
// - the fleet course engine switched on from its button: the time to its result, and the longest the page was
//   blocked meanwhile (the whole time, and from the engine's first post to its worker on: the rebuild that the
//   switch makes comes before it), beside the 100 ms a page may block.
// Runs are a few minutes: the event is generated once into build/standin-events.
import { writeFile } from 'node:fs/promises';
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, bench, describe } from 'vitest';
import type { Standin } from '../../tools/telemetry-standin/standin.mjs';
import { launchBrowser, serveFolder } from '../../tests/e2e/harness';
import { imagerySettingsScript, serveTiles } from '../../tests/e2e/tiles';
import { DIVISION, EVENT, FRAME_BUDGET_MS, MINUTES, PAGE_TELEMETRY as TELEMETRY, PLAY_MS, REPAINT_MS, startLargeFleet } from './large-fleet-event';
import { installFrameTimers, playWithTrails, repaintFrames, type PlayFigures } from './play-frames';

/** Goals: load within this many floors, heap within this many times the JSON, tick and frame p95. */
const LOAD_GOAL = 1.2;
const HEAP_GOAL = 1.5;
const TICK_P95_GOAL_MS = 6;
const FRAME_P95_GOAL_MS = 33;
const MEMORY_GOAL = 1.0;
const BLOCK_GOAL_MS = 100;
/** The page left alone before the engine's switch-on, its longest gap then measured (ms). */
const IDLE_MS = 3000;
/** The page served: dist/, or SELVANE_BENCH_DIST (another build of the page, to set two side by side). */
const DIST_FOLDER = process.env.SELVANE_BENCH_DIST || undefined;
/** Loads measured (each with its floor); SELVANE_BENCH_RUNS raises it on a quiet machine. */
const RUNS = Math.max(1, Number(process.env.SELVANE_BENCH_RUNS) || 1);
/**
 * SELVANE_BENCH_PROFILE=prefix writes CPU profiles of the last load, play and engine switch-on runs (for Chromium's
 * DevTools) to prefix-load.cpuprofile, prefix-play.cpuprofile and prefix-engine.cpuprofile.
 */
const PROFILE = process.env.SELVANE_BENCH_PROFILE ?? '';

let browser: Browser;
let site: Awaited<ReturnType<typeof serveFolder>>;
let standin: Standin;
let tiles: Awaited<ReturnType<typeof serveTiles>>;

interface PageGlobal {
  playbackStream: {
    loadAndStart(id: string, division: string): Promise<void>;
    isLoaded: boolean;
    deps: { store: { subscribe(key: 'loadingMessage', callback: (value: unknown) => void): () => void } };
  };
  __engineReady?: boolean;
}

async function openApp(): Promise<Page> {
  const context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
  await context.addInitScript(imagerySettingsScript, tiles.origin);
  await context.addInitScript(installFrameTimers);
  await context.addInitScript(recordWasmMemories);
  const page = await context.newPage();
  page.on('pageerror', (e) => console.log(`pageerror: ${e.message}`));
  page.on('dialog', (d) => {
    console.log(`dialog: ${d.message()}`);
    void d.dismiss();
  });
  // The page asks the service's usual address; the stand-in answers without the bodies crossing the test process.
  await page.route(`${TELEMETRY}/**`, (route) => route.continue({ url: route.request().url().replace(TELEMETRY, standin.url) }));
  await page.goto(site.url);
  await page.waitForFunction(() => (window as unknown as PageGlobal).__engineReady === true && !!(window as unknown as PageGlobal).playbackStream, null, { timeout: 60000 });
  return page;
}

/**
 * Notes every WebAssembly memory the page makes or instantiates, so that the sizes of those still alive can be read
 * later: held weakly, so that a memory the page let go is collected and not counted.
 */
function recordWasmMemories(): void {
  const memories: WeakRef<WebAssembly.Memory>[] = [];
  (window as unknown as { __benchWasmMemories: WeakRef<WebAssembly.Memory>[] }).__benchWasmMemories = memories;
  const noted = (m: WebAssembly.Memory) => memories.some((r) => r.deref() === m);
  const keep = (instance: WebAssembly.Instance) => {
    for (const v of Object.values(instance.exports)) if (v instanceof WebAssembly.Memory && !noted(v)) memories.push(new WeakRef(v));
  };
  const instanceOf = (r: WebAssembly.Instance | WebAssembly.WebAssemblyInstantiatedSource) => ('instance' in r ? r.instance : r);
  const instantiate = WebAssembly.instantiate.bind(WebAssembly) as (...a: unknown[]) => Promise<WebAssembly.Instance | WebAssembly.WebAssemblyInstantiatedSource>;
  (WebAssembly as { instantiate: unknown }).instantiate = async (...a: unknown[]) => {
    const r = await instantiate(...a);
    keep(instanceOf(r));
    return r;
  };
  const streaming = WebAssembly.instantiateStreaming?.bind(WebAssembly);
  if (streaming) {
    (WebAssembly as { instantiateStreaming: unknown }).instantiateStreaming = async (...a: Parameters<typeof streaming>) => {
      const r = await streaming(...a);
      keep(r.instance);
      return r;
    };
  }
  const NativeMemory = WebAssembly.Memory;
  (WebAssembly as { Memory: unknown }).Memory = new Proxy(NativeMemory, {
    construct(target, args) {
      const m = new target(...(args as [WebAssembly.MemoryDescriptor]));
      memories.push(new WeakRef(m));
      return m;
    },
  });
}

/**
 * The JS heap after a collection, the typed arrays' memory beside it (NaN where Chromium does not say) and the
 * page's WebAssembly memories.
 */
async function heapMb(page: Page): Promise<{ heap: number; buffers: number; wasm: number }> {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('HeapProfiler.collectGarbage');
  const { usedSize, backingStorageSize } = (await cdp.send('Runtime.getHeapUsage')) as { usedSize: number; backingStorageSize?: number };
  await cdp.detach();
  const wasm = await page.evaluate(() =>
    (window as unknown as { __benchWasmMemories: WeakRef<WebAssembly.Memory>[] }).__benchWasmMemories.reduce((n, r) => n + (r.deref()?.buffer.byteLength ?? 0), 0));
  return { heap: usedSize / 1048576, buffers: (backingStorageSize ?? NaN) / 1048576, wasm: wasm / 1048576 };
}

/**
 * Switches the fleet course engine on from its button and waits for its result (or its error): the time to it, and
 * the longest the page went without running a task meanwhile (a chain of 1 ms timers measures the gaps), beside the
 * longest gap of the same chain in the `idleMs` before the click, with nothing started (a loaded machine's floor).
 */
const engineSwitchOn = (page: Page, idleMs: number) =>
  page.evaluate(async (idleMs) => {
    const g = window as unknown as PageGlobal & { playbackStream: { deps: { store: { get(k: string): unknown } } } };
    const store = g.playbackStream.deps.store;
    const button = document.getElementById('map-engine-toggle-btn');
    if (!button) return { ms: NaN, longestBlockMs: NaN, longestAfterPostMs: NaN, idleLongestMs: NaN, ok: false };
    const before = store.get('engineV2Result');
    let longest = 0;
    // From the engine's first post to its worker on (-1 while none; the rebuild before it is the race build's).
    let longestPosted = -1;
    const post = Worker.prototype.postMessage as (this: Worker, ...a: unknown[]) => void;
    Worker.prototype.postMessage = function (this: Worker, ...a: unknown[]) {
      const m = a[0];
      if (longestPosted < 0 && m && typeof m === 'object' && 'track' in m) longestPosted = 0;
      post.apply(this, a);
    };
    let last = performance.now();
    let beating = true;
    const beat = () => {
      const now = performance.now();
      longest = Math.max(longest, now - last);
      if (longestPosted >= 0) longestPosted = Math.max(longestPosted, now - last);
      last = now;
      if (beating) setTimeout(beat, 1);
    };
    setTimeout(beat, 1);
    await new Promise((r) => setTimeout(r, idleMs));
    const idleLongestMs = longest;
    longest = 0;
    const t0 = performance.now();
    button.click();
    for (let waited = 0; waited < 120000; waited += 20) {
      if (store.get('engineV2Result') !== before || store.get('engineV2Error')) break;
      await new Promise((r) => setTimeout(r, 20));
    }
    const ms = performance.now() - t0;
    await new Promise((r) => setTimeout(r, 50));
    beating = false;
    Worker.prototype.postMessage = post;
    return {
      ms, longestBlockMs: longest, longestAfterPostMs: longestPosted, idleLongestMs,
      ok: !store.get('engineV2Error') && store.get('engineV2Result') !== before,
    };
  }, idleMs);

/** Starts a CPU profile of the page (sampling every `us`); the function returned stops it and writes it. */
async function startProfile(page: Page, name: string, us: number): Promise<() => Promise<void>> {
  const file = `${PROFILE}-${name}.cpuprofile`;
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Profiler.enable');
  await cdp.send('Profiler.setSamplingInterval', { interval: us });
  await cdp.send('Profiler.start');
  return async () => {
    const { profile } = (await cdp.send('Profiler.stop')) as { profile: unknown };
    await writeFile(file, JSON.stringify(profile));
    await cdp.detach();
    process.stderr.write(`large fleet: CPU profile in ${file}\n`);
  };
}

/** Fetches every page of the race as the load does and parses each: the floor of any load. */
const floorRun = (page: Page, race: { begin: number; end: number }) =>
  page.evaluate(async ({ base, event, division, begin, end }) => {
    const t0 = performance.now();
    let after = begin;
    let bytes = 0;
    let rows = 0;
    for (;;) {
      const q = new URLSearchParams({ after: String(after), before: String(end), division, limit: '100000' });
      const res = await fetch(`${base}/telemetry/event/${encodeURIComponent(event)}?${q}`, { headers: { Accept: 'application/json' } });
      const text = await res.text();
      bytes += text.length;
      const page = JSON.parse(text) as { Rows: unknown[][] };
      rows += page.Rows.length;
      if (page.Rows.length < 100000) break;
      after = page.Rows[page.Rows.length - 1][0] as number;
    }
    return { ms: performance.now() - t0, bytes, rows };
  }, { base: TELEMETRY, event: EVENT, division: DIVISION, ...race });

/** The load by link, and how long of it came after the last page was in (its "rows downloaded" message). */
const loadRun = (page: Page) =>
  page.evaluate(async ([event, division]) => {
    const g = window as unknown as PageGlobal;
    let lastPageAt = NaN;
    const unsubscribe = g.playbackStream.deps.store.subscribe('loadingMessage', (m) => {
      if (typeof m === 'string' && m.includes('rows downloaded')) lastPageAt = performance.now();
    });
    const t0 = performance.now();
    try {
      await g.playbackStream.loadAndStart(event, division);
    } finally {
      unsubscribe();
    }
    const end = performance.now();
    return { ms: end - t0, afterLastPageMs: end - lastPageAt, loaded: g.playbackStream.isLoaded };
  }, [EVENT, DIVISION]);

/** The map repainting every frame with no page code running: the software-GL floor. */
const repaintRun = (page: Page, ms: number) => page.evaluate(repaintFrames, ms);

/** Plays at 20 x with ten boats' trails, timing ticks and frames. */
const playRun = (page: Page, ms: number) => page.evaluate(playWithTrails, ms);

const results: string[] = [];
const f1 = (x: number) => x.toFixed(1);

beforeAll(async () => {
  const fleet = await startLargeFleet();
  standin = fleet.standin;
  site = await serveFolder(DIST_FOLDER);
  tiles = await serveTiles();
  browser = await launchBrowser();
  const window = fleet.race;
  const floors: number[] = [];
  const loads: number[] = [];
  const afterLastPage: number[] = [];
  let bytes = 0;
  let rows = 0;
  let heap = { heap: NaN, buffers: NaN, wasm: NaN };
  let engine = { ms: NaN, longestBlockMs: NaN, longestAfterPostMs: NaN, idleLongestMs: NaN, ok: false };
  let play: PlayFigures | null = null;
  let emptyMap = { median: NaN, p95: NaN };
  let stillRace = { median: NaN, p95: NaN };
  for (let run = 0; run < RUNS; run++) {
    const fp = await openApp();
    const f = await floorRun(fp, window);
    process.stderr.write(`large fleet: floor ${f1(f.ms / 1000)} s\n`);
    floors.push(f.ms);
    bytes = f.bytes;
    rows = f.rows;
    await fp.context().close();
    const lp = await openApp();
    const last = run === RUNS - 1;
    if (last) emptyMap = await repaintRun(lp, REPAINT_MS);
    const loadProfile = last && PROFILE ? await startProfile(lp, 'load', 1000) : null;
    const l = await loadRun(lp);
    if (loadProfile) await loadProfile();
    process.stderr.write(`large fleet: load ${f1(l.ms / 1000)} s\n`);
    if (!l.loaded) console.log('the race did not load');
    loads.push(l.ms);
    afterLastPage.push(l.afterLastPageMs);
    if (last) {
      heap = await heapMb(lp);
      const profile = PROFILE ? await startProfile(lp, 'play', 200) : null;
      play = await playRun(lp, PLAY_MS);
      if (profile) await profile();
      stillRace = await repaintRun(lp, REPAINT_MS);
      const engineProfile = PROFILE ? await startProfile(lp, 'engine', 1000) : null;
      engine = await engineSwitchOn(lp, IDLE_MS);
      if (engineProfile) await engineProfile();
      if (!engine.ok) console.log('the fleet course engine gave no result');
    }
    await lp.context().close();
  }
  const jsonMb = bytes / 1048576;
  const floor = Math.min(...floors);
  const load = Math.min(...loads);
  const memory = heap.heap + (Number.isFinite(heap.buffers) ? heap.buffers : 0) + heap.wasm;
  results.push(
    `  ${rows.toLocaleString()} rows, ${f1(jsonMb)} MB of telemetry JSON`,
    `  load by link:  ${loads.map((x) => f1(x / 1000)).join(' / ')} s  | floor (fetch + JSON.parse): ${floors.map((x) => f1(x / 1000)).join(' / ')} s  | ${(load / floor).toFixed(2)} x the floor (goal ${LOAD_GOAL} x)`,
    `    of which after the last page was in (the race build, then the first drawing): ${afterLastPage.map((x) => f1(x / 1000)).join(' / ')} s`,
    `  JS heap after load: ${f1(heap.heap)} MB (typed arrays beside it: ${f1(heap.buffers)} MB)  | telemetry JSON ${f1(jsonMb)} MB  | ${(heap.heap / jsonMb).toFixed(2)} x (goal ${HEAP_GOAL} x)`,
    `  memory after load: ${f1(memory)} MB (JS heap ${f1(heap.heap)} + typed arrays ${f1(heap.buffers)} + WebAssembly ${f1(heap.wasm)})  | telemetry JSON ${f1(jsonMb)} MB  | ${(memory / jsonMb).toFixed(2)} x (goal ${MEMORY_GOAL} x)`,
    `  tick at 20 x with trails: median ${f1(play!.tickMedian)} ms, p95 ${f1(play!.tickP95)} ms over ${play!.ticks}  | frame budget ${FRAME_BUDGET_MS} ms (goal p95 ${TICK_P95_GOAL_MS} ms)`,
    `  frame while playing: median ${f1(play!.frameMedian)} ms, p95 ${f1(play!.frameP95)} ms  | frame budget ${FRAME_BUDGET_MS} ms (goal p95 ${FRAME_P95_GOAL_MS} ms)`,
    `    floor, the map repainting every frame, no page code: empty map median ${f1(emptyMap.median)} ms, p95 ${f1(emptyMap.p95)} ms;` +
      ` the race drawn, paused: median ${f1(stillRace.median)} ms, p95 ${f1(stillRace.p95)} ms`,
    `  fleet course engine switched on: result after ${f1(engine.ms)} ms, the page blocked at most ${f1(engine.longestBlockMs)} ms` +
      ` (${engine.longestAfterPostMs >= 0 ? `${f1(engine.longestAfterPostMs)} ms from the engine's first post to its worker on` : 'the engine posted nothing to a worker'})` +
      `  | goal: no block over ${BLOCK_GOAL_MS} ms`,
    `    floor, the same timers over ${IDLE_MS / 1000} s before the switch, nothing started: longest gap ${f1(engine.idleLongestMs)} ms`,
  );
}, 3600000);

afterAll(async () => {
  console.log(`\n100 boats x 10 Hz x ${MINUTES} min in Chromium (software WebGL, 1440 x 900):\n${results.join('\n')}`);
  await browser?.close();
  await site?.close();
  await standin?.close();
  await tiles?.close();
});

describe('100 boats x 10 Hz x 60 min in the page (figures printed at the end)', () => {
  bench('measured in beforeAll', () => {}, { iterations: 1, warmupIterations: 0 });
});
