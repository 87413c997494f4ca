// What the user set survives and every panel shows the value of the moment, on two generated events from the
// telemetry stand-in: a mark placed and saved on event A is there again after event B was loaded, the ranks stay
// after a seek while paused, the standings give the current gaps mid-race, and a mark edited while zoomed in
// leaves the camera where it was.
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startTelemetryStandin, type Standin } from '../../tools/telemetry-standin/standin.mjs';
import { startTileStandin, type TileStandin } from '../../tools/tile-standin/tiles.mjs';
import { launchBrowser, mapDrawn, PAGE_TELEMETRY, serveFolder, SHOTS, type PageGlobal } from './harness';
import { imagerySettingsScript } from './tiles';

const linkOf = (eventId: string) => `${PAGE_TELEMETRY}/watch/${eventId}/J%2F70%20Open`;
/** A whole load: rows over HTTP and the race build, on a machine that may be busy. */
const LOAD_TIMEOUT_MS = 180000;
const SMALL_EVENT = ['--boats', '6', '--duration', '30', '--races', '1'];

let browser: Browser;
let site: Awaited<ReturnType<typeof serveFolder>>;
let telemetry: Standin;
let tiles: TileStandin;
let context: BrowserContext;
let page: Page;
const errors: string[] = [];
const dialogs: string[] = [];

interface Entry {
  sail: string;
  sn: string;
  lat: number;
  lon: number;
  isMark: boolean;
  isRC: boolean;
  semanticRole: string;
  rank?: number;
  leg?: number;
  dtldr?: number;
  finishTs?: number;
  finishDeltaMeters?: number;
  totalDistMeters?: number;
  legDebrief?: { leg: number; dist: string }[] | null;
  legWindows?: Record<number, { end: number | null }> | null;
}

beforeAll(async () => {
  mkdirSync(SHOTS, { recursive: true });
  site = await serveFolder();
  telemetry = await startTelemetryStandin({
    events: {
      evA: { generate: { preset: 'S', seed: 3, eventId: 'evA', args: SMALL_EVENT } },
      evB: { generate: { preset: 'S', seed: 4, eventId: 'evB', args: SMALL_EVENT } },
    },
  });
  tiles = await startTileStandin();
  browser = await launchBrowser();
  context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
  await context.addInitScript(imagerySettingsScript, tiles.url);
  await context.route(`${PAGE_TELEMETRY}/**`, async (route) => {
    const url = route.request().url().replace(PAGE_TELEMETRY, telemetry.url);
    await route.fulfill({ response: await route.fetch({ url }) });
  });
  page = await context.newPage();
  page.on('pageerror', (e) => errors.push(`pageerror: ${e.message}`));
  page.on('console', (m) => {
    if (m.type() === 'error') errors.push(`console: ${m.text()}`);
  });
  page.on('dialog', (d) => {
    dialogs.push(d.message());
    void d.accept();
  });
  await page.goto(site.url);
  await page.waitForFunction(() => (window as PageGlobal).__engineReady === true && (window as PageGlobal).__mapPanel?.isLoaded === true);
}, 120000);
afterAll(async () => {
  await browser?.close();
  await site?.close();
  await telemetry?.close();
  await tiles?.close();
});

const get = (key: string) => page.evaluate((k) => (window as PageGlobal).playbackStream!.deps.store.get(k), key);
const fleet = async () => Object.values((await get('fleet')) as Record<string, Entry>);

/** Waits for a finished build with a fleet on screen. */
async function idleWithFleet(): Promise<void> {
  try {
    await page.waitForFunction(() => {
      const s = (window as PageGlobal).playbackStream?.deps.store;
      return !!s && s.get('apiStatus') === 'idle' && Object.keys((s.get('fleet') as object) ?? {}).length > 0;
    }, null, { timeout: LOAD_TIMEOUT_MS - 20000 });
  } catch (err) {
    throw new Error(`${(err as Error).message}\nmessage: ${String(await get('loadingMessage'))}\nerrors: ${errors.join('\n')}`);
  }
}

async function loadEvent(eventId: string): Promise<void> {
  await page.fill('#vakaros-url-input', linkOf(eventId));
  await page.click('#load-url-btn');
  await page.waitForFunction((id) => (window as PageGlobal).playbackStream?.deps.store.get('eventId') === id, eventId);
  await idleWithFleet();
}

const drawn = () => mapDrawn(page);

async function camera(): Promise<{ lon: number; lat: number; zoom: number }> {
  return page.evaluate(() => {
    const map = (window as PageGlobal).__mapPanel!.map;
    const c = map.getCenter();
    return { lon: c.lng, lat: c.lat, zoom: map.getZoom() };
  });
}

describe('what the user set, across events and seeks', () => {
  it('keeps a mark placed and saved on event A through a load of event B', async () => {
    await loadEvent('evA');
    const spot = await page.evaluate(() => {
      const map = (window as PageGlobal).__mapPanel!.map;
      const c = map.getContainer().getBoundingClientRect();
      return { x: c.left + c.width * 0.3, y: c.top + c.height * 0.7 };
    });
    await page.mouse.click(spot.x, spot.y, { button: 'right' });
    await page.waitForSelector('.drop-mark-popup #drop-mark-role');
    await page.selectOption('#drop-mark-role', 'wing');
    await page.click('#drop-mark-confirm');
    await page.waitForFunction(() => !!((window as PageGlobal).playbackStream!.deps.store.get('markPosOverrides') as Record<string, unknown>).manual_wing);
    await idleWithFleet();
    await page.click('#map-save-overrides-btn');
    expect(await page.textContent('#map-save-overrides-btn')).toBe('💾 Saved!');
    const placed = ((await get('markPosOverrides')) as Record<string, { lat: number; lon: number }>).manual_wing;

    await loadEvent('evB');
    expect(((await get('markPosOverrides')) as Record<string, unknown>).manual_wing).toBeUndefined();

    await loadEvent('evA');
    expect(((await get('markPosOverrides')) as Record<string, unknown>).manual_wing).toEqual(placed);
    const wing = (await fleet()).find((e) => e.sn === 'manual_wing');
    expect(wing && [wing.lat, wing.lon]).toEqual([placed.lat, placed.lon]);
    expect(dialogs).toEqual([]);
  }, 3 * LOAD_TIMEOUT_MS);

  it('keeps every rank in the leaderboard and the cards after a seek while paused', async () => {
    await page.evaluate(() => {
      const s = (window as PageGlobal).playbackStream!;
      s.stop();
      s.seek((s.deps.store.get('raceInfo') as { gunTs: number }).gunTs + 10 * 60000);
      (window as PageGlobal).__fsLeaderboard!.show();
    });
    expect(await page.evaluate(() => (window as PageGlobal).playbackStream!.isPlaying)).toBe(false);
    // Past the fleet panel's throttled draw.
    await page.waitForTimeout(600);
    const ranks = await page.$$eval('#fs-leaderboard tbody tr', (rows) => rows.map((r) => r.firstElementChild!.textContent));
    expect(ranks.length).toBeGreaterThanOrEqual(2);
    expect(ranks).toEqual(ranks.map((_, i) => String(i + 1)));
    await page.screenshot({ path: join(SHOTS, 'user-state-ranks-after-seek.png') });
    await page.evaluate(() => document.getElementById('fs-leaderboard')!.style.setProperty('display', 'none'));
  }, 60000);

  it('gives the current gaps in the standings mid-race, not the final finish margins', async () => {
    // The button sits in the fleet panel of the sidebar, which may be folded away.
    await page.evaluate(() => document.getElementById('btn-open-standings-modal')!.click());
    await page.waitForSelector('#full-fleet-modal');
    const ts = await page.evaluate(() => (window as PageGlobal).playbackStream!.currentTs);
    const boats = (await fleet()).filter((e) => !e.isMark && !e.isRC);
    // The build gives every boat its margin at the finish; at ten minutes nobody has finished.
    expect(boats.some((e) => typeof e.finishDeltaMeters === 'number' && e.finishDeltaMeters > 0)).toBe(true);
    expect(boats.every((e) => !e.finishTs || e.finishTs > ts)).toBe(true);
    const text = (await page.textContent('#full-fleet-modal')) ?? '';
    // Each row reads "#place", the sail, then its status: nobody has won yet, so the first boat's "Leader", the
    // others' distance behind now.
    expect(text).not.toContain('WINNER');
    let margins = 0;
    for (const e of boats) {
      if (text.includes(`${e.sail}Leader`) || typeof e.dtldr !== 'number') continue;
      // A boat on no leg (over early and never back, or no fix since the start) has no gap.
      if (!e.leg) {
        expect(text).toContain(`${e.sail}-`);
        expect(text).not.toContain(`${e.sail}+0m`);
        continue;
      }
      expect(text).toContain(`${e.sail}+${Math.round(e.dtldr)}m`);
      if (typeof e.finishDeltaMeters === 'number' && Math.round(e.finishDeltaMeters) !== Math.round(e.dtldr)) {
        expect(text).not.toContain(`${e.sail}+${Math.round(e.finishDeltaMeters)}m`);
        margins += 1;
      }
    }
    expect(margins).toBeGreaterThan(0);
    // Its leg breakdown lists only the legs sailed by then, not the race still to come.
    const closed = (e: Entry): number =>
      (e.legDebrief ?? []).filter((r) => typeof e.legWindows?.[r.leg]?.end === 'number' && e.legWindows[r.leg].end! <= ts).length;
    expect(boats.some((e) => (e.legDebrief ?? []).length > closed(e))).toBe(true);
    const shown = await page.$$eval('#full-fleet-modal .leg-subrow tbody tr', (rows) => rows.length);
    expect(shown).toBe(boats.reduce((n, e) => n + closed(e), 0));
    // And its sailed distance is what it had sailed by then: at least its closed legs, short of its whole race.
    // (Two boats of this event share a sail label, so a row is matched by its label and its figure.)
    const sailed = await page.$$eval('#full-fleet-modal tr', (rows) =>
      rows.filter((r) => r.children.length === 5 && !r.closest('.leg-subrow') && r.children[0].tagName === 'TD')
        .map((r) => ({ sail: r.children[1].textContent, metres: Number.parseFloat(r.children[4].textContent ?? '') })));
    expect(sailed.length).toBe(boats.length);
    for (const e of boats) {
      const legs = (e.legDebrief ?? []).filter((r) => e.legWindows?.[r.leg]?.end != null && e.legWindows[r.leg].end! <= ts);
      const closedMetres = legs.reduce((m, r) => m + (Number.parseFloat(r.dist) || 0), 0);
      const fits = (m: number): boolean => m >= closedMetres - legs.length && m < e.totalDistMeters!;
      expect(sailed.filter((r) => r.sail === e.sail).map((r) => r.metres).some(fits), e.sail).toBe(true);
    }
    await page.screenshot({ path: join(SHOTS, 'user-state-standings-mid-race.png') });
    await page.evaluate(() => document.getElementById('btn-close-standings')!.click());
    await page.waitForSelector('#full-fleet-modal', { state: 'detached' });
  }, 60000);

  it('leaves the camera where it was when a mark is edited zoomed in', async () => {
    const mark = (await fleet()).find((e) => e.sn === 'manual_wing')!;
    await page.evaluate(([lo, la]) => {
      (window as PageGlobal).__mapPanel!.map.jumpTo({ center: [lo, la], zoom: 16.5, pitch: 0, bearing: 0 });
    }, [mark.lon, mark.lat]);
    await drawn();
    const before = await camera();
    const playhead = await page.evaluate(() => (window as PageGlobal).playbackStream!.currentTs);
    await page.click('#map-toggle-mark-edit-btn');
    const from = await page.evaluate(([lo, la]) => {
      const map = (window as PageGlobal).__mapPanel!.map;
      const p = map.project([lo, la]);
      const r = map.getCanvas().getBoundingClientRect();
      return { x: r.left + p.x, y: r.top + p.y };
    }, [mark.lon, mark.lat]);
    await page.mouse.move(from.x, from.y);
    await page.mouse.down();
    for (let k = 1; k <= 6; k++) await page.mouse.move(from.x + k * 10, from.y + k * 6);
    await page.mouse.up();
    await page.click('#map-toggle-mark-edit-btn');
    await page.waitForFunction(() => (window as PageGlobal).playbackStream!.deps.store.get('isCourseVerified') === true, null, { timeout: LOAD_TIMEOUT_MS });
    await idleWithFleet();
    await drawn();
    const moved = ((await get('markPosOverrides')) as Record<string, { lat: number }>).manual_wing;
    expect(moved.lat).not.toBe(mark.lat);
    const after = await camera();
    expect(after.zoom).toBeCloseTo(before.zoom, 6);
    expect(after.lon).toBeCloseTo(before.lon, 6);
    expect(after.lat).toBeCloseTo(before.lat, 6);
    expect(await page.evaluate(() => (window as PageGlobal).playbackStream!.currentTs)).toBe(playhead);
    await page.screenshot({ path: join(SHOTS, 'user-state-mark-edited.png') });
    expect(errors).toEqual([]);
  }, LOAD_TIMEOUT_MS);
});
