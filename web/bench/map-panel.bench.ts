// The map panel's drawing in Chromium, real MapLibre on WebGL: one clock tick while playing (the fleet and the clock
// record are written, each drawing the map; trails at most every 140 ms) for 60 boats with 10 trails and the
// others' wakes, against the 33 ms frame budget (target: under 4 ms); and the trail rebuild of 60 boats x 5000
// fixes in a session import, where every boat draws its trail. Times are taken in the page around the drawing
// alone and printed at the end; the bench rows add one page round trip.
import { build } from 'esbuild';
import { resolve } from 'node:path';
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, bench, describe } from 'vitest';
import { TILE_PATH, renderTile } from '../../tools/tile-standin/tiles.mjs';
import { launchBrowser } from '../../tests/e2e/harness';
import { imagerySettingsScript } from '../../tests/e2e/tiles';
import type { MapBenchSetup, Timing } from './map-panel.page';

const FRAME_BUDGET_MS = 33;
const TARGET_MS = 4;
const SAMPLE_CALLS = 300;
const BENCH_ORIGIN = 'http://127.0.0.1:9';

let browser: Browser;
let script = '';
const measured: [string, Timing][] = [];

async function openBench(name: string, setup: MapBenchSetup): Promise<Page> {
  const page = await browser.newPage({ viewport: { width: 1440, height: 900 } });
  // The page and the stand-in's imagery tiles from one made-up origin.
  await page.route(`${BENCH_ORIGIN}/**`, (route) => {
    const path = new URL(route.request().url()).pathname;
    const tile = path.startsWith(TILE_PATH) ? /^(\d+)\/(\d+)\/(\d+)$/.exec(path.slice(TILE_PATH.length)) : null;
    if (tile) return route.fulfill({ contentType: 'image/png', body: renderTile(+tile[1], +tile[2], +tile[3]) });
    return route.fulfill({ contentType: 'text/html', body: '<!DOCTYPE html><html><body></body></html>' });
  });
  page.on('pageerror', (e) => console.log(`[${name}] pageerror ${e.message}`));
  await page.addInitScript(imagerySettingsScript, BENCH_ORIGIN);
  await page.goto(`${BENCH_ORIGIN}/map-bench.html`);
  await page.addScriptTag({ content: script });
  await page.evaluate((o) => (window as unknown as { setupMapBench(o: MapBenchSetup): Promise<void> }).setupMapBench(o), setup);
  return page;
}

const ticks = (page: Page, n: number) => page.evaluate((k) => (window as unknown as { mapTicks(n: number): Timing }).mapTicks(k), n);
const redraws = (page: Page, n: number) => page.evaluate((k) => (window as unknown as { mapRedraws(n: number): Timing }).mapRedraws(k), n);

beforeAll(async () => {
  const out = await build({
    entryPoints: [resolve(__dirname, 'map-panel.page.ts')],
    bundle: true,
    write: false,
    format: 'iife',
    define: { 'process.env.NODE_ENV': '"production"', __SELVANE_VERSION__: '"bench"' },
    external: ['node:*', 'fs', 'path', 'crypto'],
    logLevel: 'silent',
  });
  script = out.outputFiles[0].text;
  browser = await launchBrowser();
}, 60000);

afterAll(async () => {
  const f = (ms: number) => ms.toFixed(2).padStart(7);
  console.log(`\nmap panel drawing in Chromium (in-page times; frame budget ${FRAME_BUDGET_MS} ms, target ${TARGET_MS} ms a tick):`);
  for (const [name, t] of measured) {
    const rebuild = t.rebuilds && t.rebuilds !== t.calls ? `; ticks that rebuilt trails ${f(t.rebuildMeanMs)} ms (${t.rebuilds})` : '';
    const popups = t.popupsMeanMs > 0 ? `; the pop-ups mean ${f(t.popupsMeanMs)} ms, p95 ${f(t.popupsP95Ms)} ms` : '';
    console.log(`  ${name}: mean ${f(t.meanMs)} ms, p95 ${f(t.p95Ms)} ms, max ${f(t.maxMs)} ms over ${t.calls}${rebuild}${popups}  | frame budget ${FRAME_BUDGET_MS} ms`);
  }
  await browser?.close();
});

const BASE = { boats: 60, fixes: 5000 };
const ROUND_TRIP = { time: 1000, iterations: 5, warmupIterations: 1 };

interface Scenario {
  title: string;
  setup: MapBenchSetup;
  measure: (page: Page) => Promise<Timing>;
  step: (page: Page) => Promise<unknown>;
}
const SCENARIOS: Scenario[] = [
  {
    title: 'one tick while playing, 60 boats, 10 trails (tail) + 50 wakes',
    setup: { ...BASE, selected: 10, trackMode: 'tail', eventId: 'bench' },
    measure: (p) => ticks(p, SAMPLE_CALLS),
    step: (p) => ticks(p, 1),
  },
  {
    title: 'trail rebuild of a session import, 60 boats x 5000 fixes, tail',
    setup: { ...BASE, selected: 0, trackMode: 'tail', eventId: 'vkx_bench' },
    measure: (p) => redraws(p, 60),
    step: (p) => redraws(p, 1),
  },
  {
    title: 'trail rebuild of a session import, 60 boats x 5000 fixes, cumulative',
    setup: { ...BASE, selected: 0, trackMode: 'cumulative', eventId: 'vkx_bench' },
    measure: (p) => redraws(p, 60),
    step: (p) => redraws(p, 1),
  },
];

// One map page at a time, so that no other map renders beside the one measured.
let open: { scenario: Scenario; page: Page } | null = null;
async function pageFor(scenario: Scenario): Promise<Page> {
  if (open?.scenario === scenario) return open.page;
  await open?.page.close();
  open = { scenario, page: await openBench(scenario.title, scenario.setup) };
  return open.page;
}

beforeAll(async () => {
  for (const s of SCENARIOS) measured.push([s.title, await s.measure(await pageFor(s))]);
}, 300000);

describe(`map panel drawing in Chromium (frame budget ${FRAME_BUDGET_MS} ms, target under ${TARGET_MS} ms a tick)`, () => {
  for (const s of SCENARIOS) {
    bench(`${s.title} (one call, with one page round trip)`, async () => {
      await s.step(await pageFor(s));
    }, ROUND_TRIP);
  }
});
