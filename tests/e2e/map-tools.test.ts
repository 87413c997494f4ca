// The map's own tools on the demo regatta from the telemetry stand-in: a boat selected by a click on its icon, a
// mark dropped by a right-click and one dragged in the edit mode, each followed by a rebuild of the race, and the
// fleet-derived course engine switched on from the toolbar.
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { beforeAll, describe, expect, it } from 'vitest';
import { mapDrawn, PAGE_TELEMETRY, SHOTS, useApp, type PageGlobal } from './harness';

const DEMO_LINK = `${PAGE_TELEMETRY}/watch/demo/J%2F70%20Open`;
/** A whole load: rows over HTTP and the race build, on a machine that may be busy. */
const LOAD_TIMEOUT_MS = 240000;
const REBUILD_TIMEOUT_MS = 100000;

let page: Page;
let errors: string[] = [];
let dialogs: string[] = [];

const app = useApp({ events: { demo: { preset: 'demo', seed: 1, eventId: 'demo' } } });

/** The engine's run as the page saw it: the worker's view, and the page's timer beats before and during it. */
interface EngineRunSeen {
  beats: number;
  posts: number;
  beatsWhileRunning: number;
  longestGapMs: number;
  /** From the run's first post to its answer. */
  longestGapPostedMs: number;
  view: unknown;
}

beforeAll(async () => {
  ({ page, errors, dialogs } = await app().open({ dialogs: 'accept', mapLoaded: true }));
}, 120000);

const get = (key: string) => page.evaluate((k) => (window as PageGlobal).playbackStream!.deps.store.get(k), key);

/** What the page is doing, for a test that waited in vain. */
async function pageState(): Promise<string> {
  return page.evaluate(() => {
    const w = window as PageGlobal;
    const s = w.playbackStream?.deps.store;
    return JSON.stringify({
      apiStatus: s?.get('apiStatus'), message: s?.get('loadingMessage'), verified: s?.get('isCourseVerified'),
      fleet: Object.keys((s?.get('fleet') as object) ?? {}).length, builds: w.__builds,
    });
  });
}

/** Waits for a finished build with a fleet on screen. */
async function idleWithFleet(timeout: number): Promise<void> {
  try {
    await page.waitForFunction(() => {
      const s = (window as PageGlobal).playbackStream?.deps.store;
      return !!s && s.get('apiStatus') === 'idle' && Object.keys((s.get('fleet') as object) ?? {}).length > 0;
    }, null, { timeout });
  } catch (err) {
    throw new Error(`${(err as Error).message}\npage: ${await pageState()}\nerrors: ${errors.join('\n')}`);
  }
}

/** Counts the race builds from here on. */
async function countBuilds(): Promise<void> {
  await page.evaluate(() => {
    const w = window as PageGlobal;
    const svc = w.playbackStream!;
    w.__builds = 0;
    if (Object.prototype.hasOwnProperty.call(svc, 'loadRace')) return;
    const own = svc.loadRace.bind(svc);
    svc.loadRace = (i: number) => {
      w.__builds! += 1;
      return own(i);
    };
  });
}

const drawn = () => mapDrawn(page);

/** Centres the map on a position and waits until it has drawn. */
async function look(lon: number, lat: number, zoom: number): Promise<void> {
  await page.evaluate(([lo, la, z]) => {
    (window as PageGlobal).__mapPanel!.map.jumpTo({ center: [lo, la], zoom: z, pitch: 0, bearing: 0 });
  }, [lon, lat, zoom]);
  await drawn();
}

/** Page coordinates of a map position. */
async function screenOf(lon: number, lat: number): Promise<{ x: number; y: number }> {
  return page.evaluate(([lo, la]) => {
    const map = (window as PageGlobal).__mapPanel!.map;
    const p = map.project([lo, la]);
    const r = map.getCanvas().getBoundingClientRect();
    return { x: r.left + p.x, y: r.top + p.y };
  }, [lon, lat]);
}

describe('map tools on the demo regatta', () => {
  it('loads the demo race', async () => {
    await page.fill('#vakaros-url-input', DEMO_LINK);
    await page.click('#load-url-btn');
    await idleWithFleet(LOAD_TIMEOUT_MS - 30000);
    expect(await get('isCourseVerified')).toBe(true);
    const toolbar = await page.$$eval('#course-tools-bar > *', (els) => els.map((e) => e.id));
    expect(toolbar).toEqual([
      'map-toggle-mark-edit-btn', 'map-course-letter-btn', 'map-engine-toggle-btn', 'map-save-overrides-btn',
      'map-reset-overrides-btn', 'map-engine-v2-info',
    ]);
  }, LOAD_TIMEOUT_MS);

  it('selects a boat by clicking its icon: the comparison bar lists it', async () => {
    // Five minutes into the race the fleet is spread up the first beat.
    await page.evaluate(() => {
      const s = (window as PageGlobal).playbackStream!;
      const info = s.deps.store.get('raceInfo') as { gunTs: number };
      s.seek(info.gunTs + 5 * 60000);
    });
    const boat = await page.evaluate(() => {
      const fleet = (window as PageGlobal).playbackStream!.deps.store.get('fleet') as Record<string, { sail: string; sn: string; lat: number; lon: number; isMark: boolean; isRC: boolean }>;
      const all = Object.values(fleet).filter((e) => !e.isMark && !e.isRC && Number.isFinite(e.lat));
      const mid = (xs: number[]) => xs.sort((a, b) => a - b)[Math.floor(xs.length / 2)];
      const [mLat, mLon] = [mid(all.map((e) => e.lat)), mid(all.map((e) => e.lon))];
      // Within about a kilometre of the pack (a boat far from the start is no test of a click).
      const boats = all.filter((e) => Math.abs(e.lat - mLat) < 0.01 && Math.abs(e.lon - mLon) < 0.015);
      // The boat farthest from the others, so that its icon is not covered by another.
      const score = (b: (typeof boats)[number]) => Math.min(...boats.filter((o) => o !== b).map((o) => (o.lat - b.lat) ** 2 + (o.lon - b.lon) ** 2));
      return boats.sort((a, b) => score(b) - score(a))[0];
    });
    await look(boat.lon, boat.lat, 16);
    const at = await screenOf(boat.lon, boat.lat);
    await page.mouse.click(at.x, at.y);
    await page.waitForFunction(() => ((window as PageGlobal).playbackStream!.deps.store.get('selectedBoats') as string[]).length === 1);
    const selected = (await get('selectedBoats')) as string[];
    expect([boat.sail, boat.sn]).toContain(selected[0]);
    const bar = await page.$eval('#comparison-action-bar', (e) => ({ shown: (e as HTMLElement).style.display, text: e.textContent }));
    expect(bar.shown).toBe('flex');
    expect(bar.text).toContain('🎯 Comparing (1)');
    expect(bar.text).toContain(boat.sail);
    await page.screenshot({ path: join(SHOTS, 'map-tools-selected.png') });
    expect(dialogs).toEqual([]);
  }, 60000);

  it('a slow double-click on a mark, inside the desktop\'s double-click time, opens only the rename dialog', async () => {
    const mark = await page.evaluate(() => {
      const fleet = (window as PageGlobal).playbackStream!.deps.store.get('fleet') as Record<string, { sail: string; lat: number; lon: number; isMark: boolean }>;
      const m = Object.values(fleet).find((e) => e.isMark && e.sail === 'Top Mark') ?? Object.values(fleet).find((e) => e.isMark)!;
      return { lat: m.lat, lon: m.lon };
    });
    await look(mark.lon, mark.lat, 16);
    const at = await screenOf(mark.lon, mark.lat);
    // Every dialog the map opens, in order.
    await page.evaluate(() => {
      const w = window as unknown as { __dialogs: string[] };
      w.__dialogs = [];
      new MutationObserver((records) => {
        for (const r of records) for (const n of r.addedNodes) {
          const title = n instanceof HTMLElement && n.classList.contains('maplibregl-popup') ? n.querySelector('.dlg-title') : null;
          if (title) w.__dialogs.push(title.textContent ?? '');
        }
      }).observe(document.body, { childList: true, subtree: true });
    });
    await page.mouse.click(at.x, at.y);
    await page.waitForTimeout(350);
    await page.mouse.click(at.x, at.y, { clickCount: 2 });
    await page.waitForTimeout(700);
    const opened = await page.evaluate(() => (window as unknown as { __dialogs: string[] }).__dialogs);
    expect(opened.length).toBe(1);
    expect(opened[0].startsWith('✏️ Rename & Classify')).toBe(true);
    await page.click('#rename-cancel');
  }, 60000);

  it('drops a missing mark with a right-click: the race is rebuilt with it and the playhead stays', async () => {
    await countBuilds();
    const before = await page.evaluate(() => (window as PageGlobal).playbackStream!.currentTs);
    const spot = await page.evaluate(() => {
      const map = (window as PageGlobal).__mapPanel!.map;
      const c = map.getContainer().getBoundingClientRect();
      // Open water in the lower third of the map, clear of the toolbar.
      const p = { x: c.width * 0.3, y: c.height * 0.7 };
      const ll = map.unproject([p.x, p.y]);
      return { x: c.left + p.x, y: c.top + p.y, lat: ll.lat, lon: ll.lng };
    });
    await page.mouse.click(spot.x, spot.y, { button: 'right' });
    await page.waitForSelector('.drop-mark-popup #drop-mark-role');
    expect(await page.textContent('.drop-mark-popup .dlg-title')).toBe('📍 Drop Missing Mark');
    await page.selectOption('#drop-mark-role', 'wing');
    await page.screenshot({ path: join(SHOTS, 'map-tools-drop-dialog.png') });
    await page.click('#drop-mark-confirm');
    await page.waitForFunction(() => (window as PageGlobal).__builds! >= 1, null, { timeout: 10000 });
    await idleWithFleet(REBUILD_TIMEOUT_MS);
    const after = await page.evaluate(() => {
      const w = window as PageGlobal;
      const s = w.playbackStream!;
      const fleet = s.deps.store.get('fleet') as Record<string, { sn: string; lat: number; lon: number; isMark: boolean }>;
      const entry = Object.values(fleet).find((e) => e.sn === 'manual_wing');
      return {
        builds: w.__builds,
        drop: (s.deps.store.get('markPosOverrides') as Record<string, unknown>).manual_wing,
        track: s.boatTracks.manual_wing?.sailNum,
        entry: entry ? { lat: entry.lat, lon: entry.lon, isMark: entry.isMark } : null,
        ts: s.currentTs,
      };
    });
    expect(after.builds).toBe(1);
    const drop = after.drop as { lat: number; lon: number; label: string; semanticRole: string };
    expect([drop.label, drop.semanticRole]).toEqual(['Mark 2', 'wing']);
    // The pointer lands on a whole pixel: the drop is within a pixel of the spot aimed at.
    expect(drop.lat).toBeCloseTo(spot.lat, 4);
    expect(drop.lon).toBeCloseTo(spot.lon, 4);
    expect(after.track).toBe('Mark 2');
    expect(after.entry).toEqual({ lat: drop.lat, lon: drop.lon, isMark: true });
    expect(after.ts).toBe(before);
    expect(await page.$('.drop-mark-popup')).toBeNull();
    await look(drop.lon, drop.lat, 15);
    await page.screenshot({ path: join(SHOTS, 'map-tools-dropped.png') });
  }, REBUILD_TIMEOUT_MS + 30000);

  it('drags a mark in the edit mode; finishing the edit rebuilds the race once with the new position', async () => {
    await countBuilds();
    await page.click('#map-toggle-mark-edit-btn');
    expect(await page.textContent('#map-toggle-mark-edit-btn')).toBe('✅ Finish Editing');
    expect(await get('isCourseVerified')).toBe(false);
    const mark = await page.evaluate(() => {
      const fleet = (window as PageGlobal).playbackStream!.deps.store.get('fleet') as Record<string, { sail: string; sn: string; lat: number; lon: number; isMark: boolean; semanticRole: string }>;
      const m = Object.values(fleet).find((e) => e.isMark && (e.semanticRole === 'top' || e.sail === 'Top Mark')) ?? Object.values(fleet).find((e) => e.isMark)!;
      return { sn: String(m.sn), sail: m.sail, lat: m.lat, lon: m.lon };
    });
    await look(mark.lon, mark.lat, 16);
    const from = await screenOf(mark.lon, mark.lat);
    await page.mouse.move(from.x, from.y);
    await page.mouse.down();
    expect(await get('isDraggingMark')).toBe(true);
    for (let k = 1; k <= 8; k++) await page.mouse.move(from.x + k * 15, from.y + k * 10);
    const to = await page.evaluate(([x, y]) => {
      const map = (window as PageGlobal).__mapPanel!.map;
      const r = map.getCanvas().getBoundingClientRect();
      const ll = map.unproject([x - r.left, y - r.top]);
      return { lat: ll.lat, lon: ll.lng };
    }, [from.x + 120, from.y + 80]);
    await page.mouse.up();
    expect(await get('isDraggingMark')).toBe(false);
    // Deferred: nothing is rebuilt while editing, and the map did not pan under the drag.
    expect(await page.evaluate(() => (window as PageGlobal).__builds)).toBe(0);
    const centre = await page.evaluate(() => (window as PageGlobal).__mapPanel!.map.getCenter());
    expect(centre.lng).toBeCloseTo(mark.lon, 6);
    await page.screenshot({ path: join(SHOTS, 'map-tools-dragged.png') });
    // A right-click on the mark opens the drop menu there, as on open water, and drags nothing.
    await page.mouse.click(from.x + 120, from.y + 80, { button: 'right' });
    await page.waitForSelector('.drop-mark-popup #drop-mark-role', { timeout: 5000 });
    expect(await page.textContent('.drop-mark-popup .dlg-title')).toBe('📍 Drop Missing Mark');
    expect(await get('isDraggingMark')).toBe(false);
    await page.click('#drop-mark-cancel');

    await page.click('#map-toggle-mark-edit-btn');
    await page.waitForFunction(() => (window as PageGlobal).playbackStream!.deps.store.get('isCourseVerified') === true, null, { timeout: REBUILD_TIMEOUT_MS });
    await idleWithFleet(REBUILD_TIMEOUT_MS);
    expect(await get('loadingMessage')).toBe('✅ Course math recalculated cleanly for this session (Click Save to store to disk).');
    const rebuilt = await page.evaluate((sn) => {
      const w = window as PageGlobal;
      const fleet = w.playbackStream!.deps.store.get('fleet') as Record<string, { sn: string; lat: number; lon: number }>;
      const e = Object.values(fleet).find((x) => String(x.sn) === sn);
      return { builds: w.__builds, lat: e?.lat, lon: e?.lon };
    }, mark.sn);
    expect(rebuilt.builds).toBe(1);
    expect(rebuilt.lat).toBeCloseTo(to.lat, 4);
    expect(rebuilt.lon).toBeCloseTo(to.lon, 4);
    await look(to.lon, to.lat, 15.5);
    await page.screenshot({ path: join(SHOTS, 'map-tools-edited.png') });
  }, 2 * REBUILD_TIMEOUT_MS + 30000);

  it('switches the fleet-derived course engine on: the result box shows its course, marks and legs', async () => {
    // The engine runs in a worker: the page's timers keep firing between the run's post and its answer, and the
    // view the worker sends is what the store holds.
    await page.evaluate(() => {
      const w = window as PageGlobal & { __engineRun?: EngineRunSeen };
      const seen: EngineRunSeen = { beats: 0, posts: 0, beatsWhileRunning: -1, longestGapMs: 0, longestGapPostedMs: -1, view: null };
      w.__engineRun = seen;
      let last = performance.now();
      const beat = () => {
        const now = performance.now();
        seen.longestGapMs = Math.max(seen.longestGapMs, now - last);
        if (seen.longestGapPostedMs >= 0) seen.longestGapPostedMs = Math.max(seen.longestGapPostedMs, now - last);
        last = now;
        seen.beats++;
        if (seen.view === null) setTimeout(beat, 1);
      };
      setTimeout(beat, 1);
      const post = Worker.prototype.postMessage as (this: Worker, ...a: unknown[]) => void;
      Worker.prototype.postMessage = function (this: Worker, m: unknown, ...rest: unknown[]) {
        // A run is posted track by track and ends with its facts; the map library's own workers are not ours.
        if (m && typeof m === 'object' && 'track' in m && seen.longestGapPostedMs < 0) seen.longestGapPostedMs = 0;
        if (!m || typeof m !== 'object' || !('facts' in m)) return post.call(this, m, ...rest);
        seen.posts++;
        const at = seen.beats;
        this.addEventListener('message', (ev: MessageEvent) => {
          seen.beatsWhileRunning = seen.beats - at;
          seen.view = ev.data.view ?? null;
        }, { once: true });
        post.call(this, m, ...rest);
      };
    });
    const workers: string[] = [];
    const started = (w: { url(): string }) => workers.push(w.url());
    page.on('worker', started);
    await page.click('#map-engine-toggle-btn');
    expect(await page.textContent('#map-engine-toggle-btn')).toBe('⚙︎ Engine: v2');
    await page.waitForFunction(() => {
      const s = (window as PageGlobal).playbackStream!.deps.store;
      return !!s.get('engineV2Result') || !!s.get('engineV2Error');
    }, null, { timeout: REBUILD_TIMEOUT_MS });
    await idleWithFleet(REBUILD_TIMEOUT_MS);
    const result = (await get('engineV2Result')) as { marks: unknown[]; boats: { legs: unknown[] }[]; course: { letter: string | null } | null };
    expect(await get('engineV2Error')).toBeNull();
    const box = await page.$eval('#map-engine-v2-info', (e) => ({ shown: (e as HTMLElement).style.display, text: (e as HTMLElement).innerText }));
    console.log(`engine result box:\n${box.text}`);
    expect(box.shown).toBe('block');
    expect(box.text.startsWith('⚙︎ Engine v2 — ')).toBe(true);
    // The engine names the demo's course from the fleet's tracks: its letter heads the box, with the legs measured.
    expect(result.course?.letter).toMatch(/^(L|LA|W|WA)[2-4]$/);
    const run = await page.evaluate(() => (window as unknown as { __engineRun: EngineRunSeen }).__engineRun);
    console.log(`engine worker: ${run.beatsWhileRunning} timer beats while it ran; longest gap from the switch ${run.longestGapMs.toFixed(1)} ms, from the run's first post ${run.longestGapPostedMs.toFixed(1)} ms`);
    page.off('worker', started);
    expect(workers.filter((u) => u.endsWith('/fleet-engine-worker.js'))).toHaveLength(1);
    expect(run.posts).toBe(1);
    expect(run.beatsWhileRunning).toBeGreaterThan(0);
    expect(run.view).toEqual(result);
    expect(box.text.startsWith(`⚙︎ Engine v2 — ${result.course!.letter} (fit `)).toBe(true);
    expect(box.text).toContain('leg 1');
    expect(result.boats.length).toBeGreaterThan(0);
    if (result.marks.length > 0) expect(box.text).toMatch(/boats \((fleet|predicted-then-confirmed)\)/);
    if (result.boats.some((b) => b.legs.length > 0)) expect(box.text).toContain('leg 1');
    await page.screenshot({ path: join(SHOTS, 'map-tools-engine-v2.png') });
    // The demo's third race has no rows: its failed build at the load is not ours.
    expect(errors.filter((e) => !e.includes('No telemetry data found for this race'))).toEqual([]);
  }, REBUILD_TIMEOUT_MS + 30000);
});
