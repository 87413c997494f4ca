// The fleet panel's render for 100 boats and 10 marks, against the 200 ms between its renders while the clock
// ticks: rank the fleet, reorder the cards and update their figures (every card changes, some boats overtake),
// then lay the page out. Runs in Chromium with the page's style sheet, the cards in a sidebar as tall as the
// page's; the ranking and card trees alone run here in Node.
import { build } from 'esbuild';
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, bench, describe } from 'vitest';
import { launchBrowser } from '../../tests/e2e/harness';
import { cardTree } from '../panels/fleet-cards';
import { rankFleet } from '../panels/fleet-ranking';
import { fleetEntry } from '../playback/test-harness';
import type { FleetEntry } from '../core/race-records';

const BOATS = 100;
const MARKS = 10;
const T = 1_760_000_000_000;

let browser: Browser;
let page: Page;

beforeAll(async () => {
  const out = await build({
    entryPoints: [resolve(__dirname, 'fleet-panel.page.ts')],
    bundle: true,
    write: false,
    format: 'iife',
    define: { 'process.env.NODE_ENV': '"production"' },
    external: ['node:*'],
    logLevel: 'silent',
  });
  browser = await launchBrowser();
  page = await browser.newPage({ viewport: { width: 1440, height: 900 } });
  await page.setContent('<!DOCTYPE html><html><body></body></html>');
  await page.addStyleTag({ content: readFileSync(resolve(__dirname, '../app/style.css'), 'utf8') });
  await page.addScriptTag({ content: out.outputFiles[0].text });
  await page.evaluate(
    ([b, m]) => {
      const w = window as unknown as { setupFleetBench(b: number, m: number): () => void; step: () => void };
      w.step = w.setupFleetBench(b, m);
    },
    [BOATS, MARKS],
  );
}, 60000);
afterAll(async () => {
  await browser?.close();
});

const boats: FleetEntry[] = Array.from({ length: BOATS }, (_, i) =>
  fleetEntry(`DEN ${i}`, String(1000 + i), {
    lon: 12.55, cog: 15, state: 'Racing', leg: 1 + (i % 3), dtm: 900 - i * 7, progressMeters: i * 31, vmc: 5.2,
    vmg: 4.8, legVmg: 4.9,
  }),
);

describe(`fleet panel, ${BOATS} boats and ${MARKS} marks (render interval 200 ms)`, () => {
  bench(
    'one render in Chromium: rank, reorder, update the cards, layout (with one page round trip)',
    async () => {
      await page.evaluate(() => (window as unknown as { step: () => void }).step());
    },
    { time: 3000 },
  );

  bench(
    'ranking and card trees alone (Node)',
    () => {
      const ranked = rankFleet(boats, T);
      const leader = ranked[0];
      for (const e of ranked) cardTree(e, { leader, chosen: false, courseVerified: true, gunTs: T - 600000, clockTs: T });
    },
    { time: 1000 },
  );
});
