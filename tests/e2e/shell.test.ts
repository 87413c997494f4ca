// The page as a user meets it: start-up, the header's controls, and the main road from a pasted replay link to a
// race playing on the map, against the telemetry and tile stand-ins; and device sessions picked in the browser.
import { mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { gunzipSync } from 'node:zlib';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { generateEvent } from '../../tools/telemetry-standin/standin.mjs';
import { PAGE_TELEMETRY, startApp, type App, type Opened, type PageGlobal } from './harness';
import { vkxFilesOf } from './vkx-files';

const SHOTS = resolve(__dirname, '../../test-results');
const DEMO = { preset: 'demo' as const, seed: 1, eventId: 'demo' };
const DEMO_LINK = `${PAGE_TELEMETRY}/watch/demo/J%2F70%20Open`;
/** A whole load: rows over HTTP and the race build, on a machine that may be busy. */
const LOAD_TIMEOUT_MS = 240000;

let app: App;

beforeAll(async () => {
  mkdirSync(SHOTS, { recursive: true });
  app = await startApp({ events: { demo: DEMO } });
}, 120000);
afterAll(() => app?.close());

const openShell = (init?: () => void): Promise<Opened> => app.open({ init, dialogs: 'accept' });

const storeGet = (page: Page, key: string) => page.evaluate((k) => (window as PageGlobal).playbackStream!.deps.store.get(k), key);
const readout = (page: Page) => page.$eval('.header-event-info', (e) => e.textContent);

/** Waits until a load has ended with a fleet on screen. */
async function raceLoaded(page: Page): Promise<void> {
  await page.waitForFunction(() => {
    const s = (window as PageGlobal).playbackStream?.deps.store;
    return !!s && s.get('apiStatus') === 'idle' && Object.keys((s.get('fleet') as object) ?? {}).length > 0;
  }, null, { timeout: LOAD_TIMEOUT_MS - 30000 });
}

describe('start-up', () => {
  it('sets the title, publishes the services and starts quietly in a browser, fetching nothing', async () => {
    const before = app.standin.log.length;
    const { page, errors, dialogs } = await openShell();
    expect(await page.title()).toBe('Selvane v4.9');
    expect(await page.textContent('#app-title')).toBe('Selvane v4.9');
    const g = await page.evaluate(() => {
      const w = window as PageGlobal & { __raceServices?: Record<string, unknown>; __cleanup?: unknown };
      return {
        services: Object.keys(w.__services!).sort(),
        sameStream: w.__services!.streamService === w.playbackStream && w.__raceServices!.PlaybackStreamService === w.playbackStream,
        cleanup: typeof w.__cleanup,
        link: (document.getElementById('vakaros-url-input') as HTMLInputElement).value,
      };
    });
    expect(g).toEqual({ services: ['analysisService', 'databaseService', 'mapPanel', 'streamService'], sameStream: true, cleanup: 'function', link: '' });
    expect(app.standin.log.length).toBe(before);
    expect(errors).toEqual([]);
    expect(dialogs).toEqual([]);
  });

  it('shows an error that repeats on every frame once', async () => {
    const { page, dialogs } = await openShell();
    await page.evaluate(() => new Promise<void>((done) => {
      let n = 0;
      const id = setInterval(() => {
        if (++n > 30) {
          clearInterval(id);
          done();
          return;
        }
        setTimeout(() => {
          throw new Error('a follower broke');
        });
      }, 16);
    }));
    expect(dialogs).toHaveLength(1);
    expect(dialogs[0]).toMatch(/^FATAL ERROR: (Uncaught )?Error: a follower broke\nLine: \d+\nFile: /);
  });

  it('without WebGL still wires the header', async () => {
    const { page, dialogs } = await openShell(() => {
      const real = HTMLCanvasElement.prototype.getContext;
      HTMLCanvasElement.prototype.getContext = function (this: HTMLCanvasElement, kind: string, ...rest: unknown[]) {
        return /webgl/.test(kind) ? null : (real as (...a: unknown[]) => unknown).call(this, kind, ...rest);
      } as typeof real;
    });
    expect(await page.textContent('#map-container')).toContain('no WebGL');
    await page.fill('#vakaros-url-input', 'not a link');
    await page.click('#load-url-btn');
    await page.waitForFunction(() => true);
    expect(dialogs).toEqual(['Invalid Vakaros URL. Please paste a valid URL like: https://viewer.dorozuded.com/watch/EVENT_ID/DIVISION']);
  });
});

describe('header controls', () => {
  it('ignores an empty link field and refuses text without a viewer link', async () => {
    const { page, dialogs } = await openShell();
    await page.fill('#vakaros-url-input', '   ');
    await page.click('#load-url-btn');
    await page.fill('#vakaros-url-input', 'https://example.com/event/42');
    await page.click('#load-url-btn');
    expect(dialogs).toEqual(['Invalid Vakaros URL. Please paste a valid URL like: https://viewer.dorozuded.com/watch/EVENT_ID/DIVISION']);
    expect(await readout(page)).toBe('READY TO LOAD REGATTA');
    expect(await storeGet(page, 'regattaInfo')).toBeUndefined();
  });

  it('reports an event that cannot be loaded, its link\'s markup inert, and leaves the header as it was', async () => {
    const { page, dialogs } = await openShell();
    await page.fill('#vakaros-url-input', 'https://viewer.example/watch/ev"&<1>/Open%20<i>A?x=1');
    await page.click('#load-url-btn');
    await expect.poll(() => dialogs.some((d) => d.startsWith('Could not load regatta:')), { timeout: 60000 }).toBe(true);
    await page.waitForFunction(() => !(document.getElementById('load-url-btn') as HTMLButtonElement).disabled);
    expect(await readout(page)).toBe('READY TO LOAD REGATTA');
    expect(await page.$eval('.header-event-info', (e) => e.querySelectorAll('i').length)).toBe(0);
    expect(await storeGet(page, 'regattaInfo')).toBeUndefined();
    expect(await storeGet(page, 'eventId')).not.toBe('ev"&<1>');
    expect(await page.$eval('#loading-overlay', (e) => (e as HTMLElement).style.display)).toBe('none');
  });

  it('opens race files through the hidden input and empties it after each one', async () => {
    const { page, dialogs } = await openShell();
    const dir = mkdtempSync(join(tmpdir(), 'selvane-shell-'));
    const broken = join(dir, 'broken.json');
    const withMeta = join(dir, 'race.json');
    writeFileSync(broken, '{"meta": ');
    const noMeta = join(dir, 'plain.json');
    writeFileSync(withMeta, JSON.stringify({ meta: { eventId: 'ev<1>', division: 'Open A' }, tracks: {} }));
    writeFileSync(noMeta, JSON.stringify({ tracks: {} }));
    await page.evaluate(() => ((document.getElementById('database-modal') as HTMLElement).style.display = 'flex'));
    const chooser = page.waitForEvent('filechooser');
    await page.click('#load-file-btn');
    await (await chooser).setFiles(broken);
    await page.waitForFunction(() => (document.getElementById('file-input') as HTMLInputElement).value === '');
    expect(await page.$eval('#database-modal', (e) => (e as HTMLElement).style.display)).toBe('none');
    for (const file of [withMeta, withMeta, noMeta]) {
      const n = dialogs.length;
      await page.setInputFiles('#file-input', file);
      await expect.poll(() => dialogs.length).toBe(n + 1);
    }
    await page.waitForFunction(() => (document.getElementById('file-input') as HTMLInputElement).value === '');
    expect(dialogs[0]).toMatch(/^Failed to parse file: /);
    // A well-formed file that is not an export is refused by the loader, not by the parse.
    for (const d of dialogs.slice(1)) expect(d).toMatch(/^Failed to load file: Not a Selvane export file\./);
    expect(await readout(page)).toBe('READY TO LOAD REGATTA');
    expect(await page.$eval('#load-file-btn', (b) => [b.textContent, (b as HTMLButtonElement).disabled])).toEqual(['📄 Open File', false]);
  });

  it('opens a race file the page exported, read from its bytes, with every boat and fix', async () => {
    const { page, dialogs } = await openShell();
    const dir = mkdtempSync(join(tmpdir(), 'selvane-shell-'));
    const text = gunzipSync(readFileSync(resolve(__dirname, '../../web/export/golden/race-1.1.json.gz'))).toString('utf8');
    const file = join(dir, 'race.json');
    writeFileSync(file, text);
    const saved = JSON.parse(text) as { meta: { eventId: string }; boatAnalysis: Record<string, { waypoints: unknown[] }> };
    await page.setInputFiles('#file-input', file);
    await page.waitForFunction((id) => {
      const s = (window as PageGlobal).playbackStream!.deps.store;
      return s.get('eventId') === id && s.get('apiStatus') === 'idle';
    }, saved.meta.eventId);
    const fixes = await page.evaluate(() => {
      const tracks = (window as unknown as { playbackStream: { boatTracks: Record<string, { waypoints: unknown[] }> } }).playbackStream.boatTracks;
      return Object.fromEntries(Object.entries(tracks).map(([id, t]) => [id, t.waypoints.length]));
    });
    expect(fixes).toEqual(Object.fromEntries(Object.entries(saved.boatAnalysis).map(([id, b]) => [id, b.waypoints.length])));
    expect(dialogs).toEqual([]);
  });
});

describe('inside the host', () => {
  /** A stand-in for the host's bridge: answers the operations the header uses and records every call. */
  const fakeBridge = (files: Record<string, string>) => {
    const w = window as unknown as { __hostCalls: unknown[]; __pick: string | null; __SELVANE_HOST__: unknown };
    w.__hostCalls = [];
    w.__pick = null;
    w.__SELVANE_HOST__ = {
      label: 'main',
      invoke: async (op: string, args: Record<string, unknown>) => {
        w.__hostCalls.push([op, args]);
        if (op === 'window.setTitle') return null;
        if (op === 'dialog.open') return w.__pick;
        if (op === 'fs.readFile') {
          if (!(String(args.path) in files)) throw `No such file: ${String(args.path)}`;
          return new TextEncoder().encode(files[String(args.path)]);
        }
        throw `unknown operation ${op}`;
      },
      listen: async () => () => {},
    };
  };

  it('sets the host window title and opens race files through the host picker', async () => {
    const context = await app.browser.newContext({ viewport: { width: 1440, height: 900 } });
    await context.addInitScript(fakeBridge, { '/home/u/race.json': JSON.stringify({ meta: { eventId: 'ev9', division: 'Gold' } }), '/home/u/bad.json': '[' });
    const page = await context.newPage();
    const dialogs: string[] = [];
    page.on('dialog', (d) => {
      dialogs.push(d.message());
      void d.accept();
    });
    await page.goto(app.site.url);
    await page.waitForFunction(() => !!(window as PageGlobal).__services);
    const calls = () => page.evaluate(() => (window as unknown as { __hostCalls: [string, Record<string, unknown>][] }).__hostCalls);
    expect((await calls())[0]).toEqual(['window.setTitle', { title: 'Selvane v4.9' }]);

    // Cancelled: nothing happens, and the browser's file input is not opened.
    let chooserOpened = false;
    page.on('filechooser', () => (chooserOpened = true));
    const openFile = async () => {
      await page.evaluate(() => ((document.getElementById('database-modal') as HTMLElement).style.display = 'flex'));
      await page.click('#load-file-btn');
    };
    await openFile();
    await page.waitForFunction(() => (window as unknown as { __hostCalls: unknown[] }).__hostCalls.length === 2);
    expect((await calls())[1]).toEqual(['dialog.open', { multiple: false, filters: [{ name: 'Selvane Archives & JSON', extensions: ['json'] }] }]);

    for (const path of ['/home/u/race.json', '/home/u/bad.json', '/home/u/gone.json']) {
      await page.evaluate((p) => ((window as unknown as { __pick: string }).__pick = p), path);
      const n = dialogs.length;
      await openFile();
      await expect.poll(() => dialogs.length).toBe(n + 1);
      expect(await page.$eval('#load-file-btn', (b) => [b.textContent, (b as HTMLButtonElement).disabled])).toEqual(['📄 Open File', false]);
    }
    expect(dialogs[0]).toMatch(/^Failed to load file: Not a Selvane export file\./);
    expect(dialogs[1]).toMatch(/^Failed to load archive: /);
    expect(dialogs[2]).toBe('Failed to load archive: No such file: /home/u/gone.json');
    // Refused files leave the header as it was.
    expect(await readout(page)).toBe('READY TO LOAD REGATTA');
    expect(await storeGet(page, 'loadingMessage')).toBeNull();
    expect(chooserOpened).toBe(false);
  });
});

describe('the main road', () => {
  it('loads the pasted replay link, plays, and draws the race on the imagery', async () => {
    const { page, errors, dialogs } = await openShell();
    await page.fill('#vakaros-url-input', DEMO_LINK);
    await page.click('#load-url-btn');
    expect(await page.$eval('#load-url-btn', (b) => [b.textContent, (b as HTMLButtonElement).disabled])).toEqual(['Loading...', true]);
    expect(await page.$eval('#loading-overlay', (e) => (e as HTMLElement).style.display)).toBe('flex');
    await raceLoaded(page);
    await page.waitForFunction(() => !(document.getElementById('load-url-btn') as HTMLButtonElement).disabled);
    expect(await page.textContent('#load-url-btn')).toBe('Load');
    expect(await page.$eval('#loading-overlay', (e) => (e as HTMLElement).style.display)).toBe('none');
    expect(await storeGet(page, 'regattaInfo')).toEqual({
      eventId: 'demo', division: 'J/70 Open', eventName: 'J/70 Open Regatta', class: 'J/70 Open', venue: '',
    });
    expect(app.standin.log.some((e) => e.path.startsWith('/telemetry/event/demo'))).toBe(true);

    // Three boats selected in the pre-start show their trails; the live stream panel's Play runs the clock.
    const before = await page.evaluate(() => {
      const s = (window as PageGlobal).playbackStream!;
      const boats = Object.entries(s.boatTracks).filter(([, t]) => !t.isMark && !t.isRC).map(([id]) => id);
      for (const id of boats.slice(0, 3)) s.toggleSelectBoat(id);
      const info = s.deps.store.get('raceInfo') as { gunTs: number };
      s.seek(info.gunTs + 6 * 60000);
      return s.currentTs;
    });
    await page.click('.qel-group[data-panel-id="live-stream-container"] .qel-head');
    await page.selectOption('#ls-speed-select', '20');
    await page.click('#ls-play-btn');
    await page.waitForFunction((t) => (window as PageGlobal).playbackStream!.currentTs > t + 20000, before, { timeout: 60000 });
    await page.click('#ls-play-btn');
    const after = await page.evaluate(() => {
      const s = (window as PageGlobal).playbackStream!;
      return { ts: s.currentTs, playing: s.isPlaying, info: (s.deps.store.get('raceInfo') as { currentTs: number }).currentTs };
    });
    expect(after.playing).toBe(false);
    expect(after.info).toBe(after.ts);
    expect(after.ts - before).toBeGreaterThan(20000);

    // The course in view: the box of the marks and the committee boat.
    await page.evaluate(() => new Promise<void>((ok) => {
      const map = (window as PageGlobal).__mapPanel!.map;
      const fleet = (window as PageGlobal).playbackStream!.deps.store.get('fleet') as Record<string, { lat: number; lon: number; isMark: boolean; isRC: boolean }>;
      const course = Object.values(fleet).filter((e) => e.isMark || e.isRC);
      const lons = course.map((e) => e.lon);
      const lats = course.map((e) => e.lat);
      map.once('idle', () => ok());
      map.fitBounds([[Math.min(...lons), Math.min(...lats)], [Math.max(...lons), Math.max(...lats)]], { padding: 60, duration: 0 });
    }));
    const drawn = await page.evaluate(() => {
      const map = (window as PageGlobal).__mapPanel!.map;
      const count = (layer: string) => map.queryRenderedFeatures({ layers: [layer] }).length;
      return { boats: count('layer-fleet'), marks: count('layer-circle-marks'), trails: count('layer-boat-trails'), start: count('layer-start-line'), rc: count('layer-fleet-rc') };
    });
    await page.screenshot({ path: join(SHOTS, 'shell-main-road.png') });
    expect(drawn.boats).toBeGreaterThan(2);
    expect(drawn.marks).toBeGreaterThan(0);
    expect(drawn.trails).toBeGreaterThan(0);
    expect(drawn.start).toBeGreaterThan(0);
    expect(app.tiles.log.length).toBeGreaterThan(0);
    expect(dialogs).toEqual([]);
    // The demo's last race has no telemetry: the load says so and goes on with the one before.
    expect(errors.filter((e) => !e.includes('No telemetry data found for this race'))).toEqual([]);
  }, LOAD_TIMEOUT_MS);

  it('clears memory back to a page ready for the next regatta', async () => {
    const { page } = await openShell();
    await page.fill('#vakaros-url-input', DEMO_LINK);
    await page.click('#load-url-btn');
    await raceLoaded(page);
    await page.click('#clear-cache-btn');
    expect(await readout(page)).toBe('READY TO LOAD REGATTA');
    expect(await page.inputValue('#vakaros-url-input')).toBe('');
    expect(await storeGet(page, 'fleet')).toEqual({});
    expect(await storeGet(page, 'loadingMessage')).toBe('🗑️ Cache and overrides cleared. Ready for new regatta.');
  }, LOAD_TIMEOUT_MS);
});

describe('device sessions', () => {
  it('loads two picked .vkx files under the names given to the boats', async () => {
    const files = vkxFilesOf(generateEvent(DEMO), 2);
    const { page, errors, dialogs } = await openShell();
    const chooser = page.waitForEvent('filechooser');
    await page.click('#btn-import-session');
    await (await chooser).setFiles(files);
    await page.waitForSelector('.fleet-name-layer .fleet-name-in');
    const inputs = await page.$$('.fleet-name-in');
    expect(inputs).toHaveLength(2);
    await inputs[0].fill('DEN 7');
    await inputs[1].fill('SWE 21');
    await page.click('.fleet-ok');
    await raceLoaded(page);
    await page.evaluate(() => new Promise<void>((ok) => {
      const map = (window as PageGlobal).__mapPanel!.map;
      if (map.loaded()) ok();
      else map.once('idle', () => ok());
    }));
    const fleet = (await storeGet(page, 'fleet')) as Record<string, { sail: string; isMark: boolean }>;
    expect(Object.values(fleet).filter((e) => !e.isMark).map((e) => e.sail).sort()).toEqual(['DEN 7', 'SWE 21']);
    expect(await storeGet(page, 'division')).toBe('Session');
    await page.screenshot({ path: join(SHOTS, 'shell-sessions.png') });
    expect(dialogs).toEqual([]);
    expect(errors).toEqual([]);
  }, LOAD_TIMEOUT_MS);
});
