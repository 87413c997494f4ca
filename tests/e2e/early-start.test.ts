// The page before its engine has arrived: the engine's .wasm is held back, the whole shell must be drawn meanwhile,
// and what a user starts that early must wait for the engine and then complete.
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { gunzipSync } from 'node:zlib';
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { generateEvent } from '../../tools/telemetry-standin/standin.mjs';
import { PAGE_TELEMETRY, SHOTS, useApp, type Opened, type PageGlobal } from './harness';
import { vkxFilesOf } from './vkx-files';

const DEMO = { preset: 'demo' as const, seed: 1, eventId: 'demo' };
const DIVISION = 'J/70 Open';
const DEMO_LINK = `${PAGE_TELEMETRY}/watch/demo/${encodeURIComponent(DIVISION)}`;
const STARTING = '⏳ Starting the analysis engine…';
const LOAD_TIMEOUT_MS = 240000;
/** The demo event holds a race without telemetry; its load says so on the console. */
const NO_DATA = 'No telemetry data found for this race';

const app = useApp({ events: { demo: DEMO } });

interface Held extends Opened {
  /** Lets the engine's .wasm through. */
  release: () => void;
}

/** Opens the page with the engine's .wasm held back until `release`; resolves once the start-up has run. */
async function openHeld(query = ''): Promise<Held> {
  const context = await app().newContext();
  let release!: () => void;
  const released = new Promise<void>((ok) => (release = ok));
  await context.route('**/selvane_engine.wasm', async (route) => {
    await released;
    await route.continue();
  });
  return { ...(await app().open({ context, query, dialogs: 'accept', startupOnly: true })), release };
}

const engineReady = (page: Page) => page.evaluate(() => (window as PageGlobal).__engineReady === true);

/** The overlay's visibility and text. */
const overlay = (page: Page) =>
  page.evaluate(() => [
    (document.getElementById('loading-overlay') as HTMLElement).style.display,
    document.getElementById('loading-status-text')!.textContent,
  ]);

/** Waits until a load has ended with a fleet on screen and the state key `key` holding `value`. */
async function raceLoaded(page: Page, [key, value]: [string, string] = ['eventId', 'demo']): Promise<void> {
  await page.waitForFunction(([k, v]) => {
    const s = (window as PageGlobal).playbackStream?.deps.store;
    return !!s && s.get(k) === v && s.get('apiStatus') === 'idle' && Object.keys((s.get('fleet') as object) ?? {}).length > 0;
  }, [key, value], { timeout: LOAD_TIMEOUT_MS - 30000 });
}

/** The colour of the screenshot's pixel at (x, y), decoded in the page. */
async function pixelAt(page: Page, png: Buffer, x: number, y: number): Promise<number[]> {
  return page.evaluate(async ({ data, x, y }) => {
    const img = await createImageBitmap(await (await fetch(`data:image/png;base64,${data}`)).blob());
    const canvas = new OffscreenCanvas(img.width, img.height);
    const g = canvas.getContext('2d')!;
    g.drawImage(img, 0, 0);
    return Array.from(g.getImageData(x, y, 1, 1).data.slice(0, 3));
  }, { data: png.toString('base64'), x, y });
}

describe('the page while its engine is on its way', () => {
  it('draws the header with every control, the panels and the map frame before the engine is ready', async () => {
    const { page, errors, dialogs, release } = await openHeld();
    // Two frames drawn with the engine still held.
    await page.evaluate(() => new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok))));
    expect(await engineReady(page)).toBe(false);
    const shell = await page.evaluate(() => {
      const box = (sel: string) => {
        const e = document.querySelector(sel);
        if (!e) return null;
        const r = e.getBoundingClientRect();
        return r.width > 0 && r.height > 0 && getComputedStyle(e).visibility !== 'hidden' ? [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)] : null;
      };
      return {
        title: document.getElementById('app-title')?.textContent,
        controls: ['#vakaros-url-input', '#load-url-btn', '#race-library-btn', '#load-report-btn', '#open-database-btn', '#btn-import-session', '#dual-monitor-btn'].filter((s) => !box(s)),
        // The sidebar's panels, each in its group (folded at first).
        panels: Array.from(document.querySelectorAll<HTMLElement>('.sidebar .qel-group .qel-head'))
          .filter((h) => h.getBoundingClientRect().height > 0)
          .map((h) => h.textContent!.replace('▾', '').trim()),
        placeholder: !!document.querySelector('#map-container.map-placeholder'),
        canvas: !!document.querySelector('#map-container canvas.maplibregl-canvas'),
        header: box('header'),
        load: box('#load-url-btn'),
      };
    });
    const png = await page.screenshot({ path: join(SHOTS, 'early-start-shell.png') });
    expect(shell).toMatchObject({
      title: 'Selvane v4.9',
      controls: [],
      panels: ['📡 Live Stream Status', '🏁 Start analysis', '🔦 Spotlight boats', '⛵ Fleet & Standings'],
      placeholder: false,
      canvas: true,
    });
    // What the window shows: the dark header and the accent of the Load button, not a blank page.
    const header = await pixelAt(page, png, 8, shell.header![1]);
    const load = await pixelAt(page, png, shell.load![0], shell.load![1]);
    expect(Math.max(...header), `header pixel ${header}`).toBeLessThan(80);
    expect(load, 'Load button pixel').not.toEqual(header);
    expect(await engineReady(page)).toBe(false);
    release();
    await page.waitForFunction(() => (window as PageGlobal).__engineReady === true, null, { timeout: 60000 });
    expect(errors).toEqual([]);
    expect(dialogs).toEqual([]);
  });

  /** What the user does early, what says meanwhile that it waits, and the event that has loaded at the end. */
  const golden = gunzipSync(readFileSync(resolve(__dirname, '../../web/export/golden/race-1.1.json.gz')));
  const EARLY: {
    name: string;
    act: (page: Page) => Promise<void>;
    waiting: (page: Page) => Promise<unknown>;
    said: unknown;
    then?: (page: Page) => Promise<void>;
    loaded: [string, string];
  }[] = [
    {
      name: 'a pasted link and Load',
      act: async (page) => {
        await page.fill('#vakaros-url-input', DEMO_LINK);
        await page.click('#load-url-btn');
      },
      waiting: async (page) => [...(await overlay(page)), await page.textContent('#load-url-btn')],
      said: ['flex', STARTING, 'Loading...'],
      loaded: ['eventId', 'demo'],
    },
    {
      name: 'a race file opened',
      act: async (page) => {
        const dir = mkdtempSync(join(tmpdir(), 'selvane-early-'));
        const file = join(dir, 'race.json');
        writeFileSync(file, golden);
        await page.setInputFiles('#file-input', file);
      },
      waiting: overlay,
      said: ['flex', STARTING],
      loaded: ['eventId', (JSON.parse(golden.toString('utf8')) as { meta: { eventId: string } }).meta.eventId],
    },
    {
      name: 'device sessions picked',
      act: async (page) => {
        const files = vkxFilesOf(generateEvent(DEMO), 2);
        const chooser = page.waitForEvent('filechooser');
        await page.click('#btn-import-session');
        await (await chooser).setFiles(files);
      },
      waiting: async (page) => [await page.textContent('#btn-import-session'), await page.$('.fleet-name-layer')],
      said: ['⏳ Reading…', null],
      then: async (page) => {
        await page.waitForSelector('.fleet-name-layer .fleet-ok');
        await page.click('.fleet-ok');
      },
      loaded: ['division', 'Session'],
    },
  ];

  it.each(EARLY)('waits for the engine and then completes $name', async (c) => {
    const { page, errors, dialogs, release } = await openHeld();
    await c.act(page);
    await expect.poll(() => c.waiting(page)).toEqual(c.said);
    // Held a while longer: nothing fails or moves on without the engine.
    await page.waitForTimeout(500);
    expect(await c.waiting(page)).toEqual(c.said);
    expect(await engineReady(page)).toBe(false);
    expect(dialogs).toEqual([]);
    release();
    await c.then?.(page);
    await raceLoaded(page, c.loaded);
    expect(await overlay(page).then((o) => o[0])).toBe('none');
    expect(errors.filter((e) => !e.includes(NO_DATA))).toEqual([]);
    expect(dialogs).toEqual([]);
  }, LOAD_TIMEOUT_MS);

  it('loads the event of the map-only window, which asks for it during the start-up', async () => {
    const { page, errors, dialogs, release } = await openHeld(`?view=map&eventId=demo&division=${encodeURIComponent(DIVISION)}`);
    await page.waitForTimeout(500);
    expect(await engineReady(page)).toBe(false);
    release();
    await raceLoaded(page);
    expect(errors.filter((e) => !e.includes(NO_DATA))).toEqual([]);
    expect(dialogs).toEqual([]);
  }, LOAD_TIMEOUT_MS);
});
