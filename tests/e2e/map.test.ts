// The race map in Chromium on software WebGL: imagery from a local tile server, a small fleet drawn on it.
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { SHOTS, useSite } from './harness';

const site = useSite();

interface PanelGlobal {
  __mapPanel?: {
    map: import('maplibre-gl').Map;
    isLoaded: boolean;
    initCourseLayers(): void;
    services: { store: { set(k: string, v: unknown): void; get(k: string): unknown } };
  };
  playbackStream?: unknown;
}

async function openMap(query = ''): Promise<{ page: Page; errors: string[] }> {
  const { page, errors } = await site().open(query);
  await page.waitForFunction(() => (window as unknown as PanelGlobal).__mapPanel?.isLoaded === true, null, { timeout: 30000 });
  return { page, errors };
}

/** A start line, a windward mark 1 km up, five boats on the first beat, one of them selected with a track. */
async function loadFleet(page: Page): Promise<void> {
  await page.evaluate(() => {
    const w = window as unknown as PanelGlobal;
    const gun = 1_760_000_000_000;
    const now = gun + 300_000;
    const boat = (i: number) => {
      const lat = 55.9012 + i * 0.0004;
      const lon = 12.5505 + i * 0.0009;
      const history = Array.from({ length: 30 }, (_, k) => ({ lat: lat - (30 - k) * 0.00002, lon: lon - (30 - k) * 0.000005, ts: now - (30 - k) * 1000 }));
      return {
        sail: `DEN ${100 + i}`, sn: String(1000 + i), lat, lon, cog: 20, sog: 6.2, state: 'Racing',
        color: ['#f87171', '#60a5fa', '#facc15', '#4ade80', '#c084fc'][i], isMark: false, isRC: false,
        markSource: null, semanticRole: 'competitor', isOCS: i === 4, leg: 1, dtm: 900 - i * 40, hasData: true, history,
      };
    };
    const mark = (sail: string, sn: string, lat: number, lon: number, role: string, isRC = false) => ({
      sail, sn, lat, lon, cog: 0, sog: 0, state: '', color: isRC ? '#22c55e' : role === 'pin' ? '#ef4444' : '#eab308',
      isMark: !isRC, isRC, markSource: 'schema', semanticRole: role, isOCS: false, leg: 0, dtm: 0, hasData: true,
    });
    const fleet: Record<string, unknown> = {
      'Race Committee': mark('Race Committee', '900', 55.9, 12.5482, 'rc', true),
      'Pin end': mark('Pin end', '901', 55.9, 12.5568, 'pin'),
      'Top Mark': mark('Top Mark', '902', 55.909, 12.5535, 'top'),
    };
    for (let i = 0; i < 5; i++) fleet[`DEN ${100 + i}`] = boat(i);
    const selected = fleet['DEN 102'] as { lat: number; lon: number };
    const waypoints = Array.from({ length: 240 }, (_, k) => ({
      ts: gun + k * 1250, lat: 55.9 + (selected.lat - 55.9) * (k / 239) + Math.sin(k / 20) * 0.0004,
      lon: 12.552 + (selected.lon - 12.552) * (k / 239), leg: 1,
    }));
    w.playbackStream = { currentEventId: 'demo', currentTs: now, boatTracks: { '1002': { sailNum: 'DEN 102', waypoints, isMark: false } } };
    const st = w.__mapPanel!.services.store;
    st.set('selectedBoats', ['1002']);
    st.set('raceInfo', { gunTs: gun, currentTs: now });
    st.set('fleet', fleet);
  });
  await page.evaluate(() => new Promise<void>((ok) => {
    const map = (window as unknown as PanelGlobal).__mapPanel!.map;
    map.jumpTo({ center: [12.5525, 55.9045], zoom: 14.6 });
    map.once('idle', () => ok());
  }));
}

describe('MapPanel in the browser', () => {
  it('builds its layers in drawing order on the imagery of the tile server', async () => {
    const { page, errors } = await openMap();
    const layers = await page.evaluate(() => (window as unknown as PanelGlobal).__mapPanel!.map.getStyle().layers.map((l) => l.id));
    expect(layers).toEqual([
      'background-layer', 'satellite-layer', 'layer-start-line', 'layer-finish-line', 'layer-course-marks',
      'layer-windward-line', 'layer-course-rungs', 'layer-leader-line', 'layer-fleet-ocs', 'layer-course-zones',
      'layer-circle-marks', 'layer-circle-marks-labels', 'layer-boat-wakes', 'layer-boat-trails', 'layer-fleet-halo', 'layer-fleet',
      'layer-fleet-rc',
    ]);
    // A second run after the first adds nothing and does not throw.
    await page.evaluate(() => (window as unknown as PanelGlobal).__mapPanel!.initCourseLayers());
    expect(await page.evaluate(() => (window as unknown as PanelGlobal).__mapPanel!.map.getStyle().layers.length)).toBe(17);
    await page.waitForFunction(() => {
      const m = (window as unknown as PanelGlobal).__mapPanel!.map;
      return m.hasImage('knarr') && m.hasImage('rc');
    });
    expect(site().tiles.hits()).toBeGreaterThan(0);
    const controls = await page.$$eval('.maplibregl-ctrl-bottom-right > *', (els) => els.map((e) => e.className));
    // Bottom corners take each new control first; the corner's reversed row shows navigation, then scale.
    expect(controls[0]).toContain('maplibregl-ctrl-scale');
    expect(controls[1]).toContain('maplibregl-ctrl-group');
    expect(await page.$('#map-container.map-placeholder')).toBeNull();
    expect(errors).toEqual([]);
  });

  it('draws boats, wakes, the selected trail, marks, the start line and leader lines', async () => {
    const { page, errors } = await openMap();
    await loadFleet(page);
    const drawn = await page.evaluate(() => {
      const map = (window as unknown as PanelGlobal).__mapPanel!.map;
      const count = (layer: string) => map.queryRenderedFeatures({ layers: [layer] }).length;
      return {
        boats: count('layer-fleet'),
        rc: count('layer-fleet-rc'),
        marks: count('layer-circle-marks'),
        ocs: count('layer-fleet-ocs'),
        trails: count('layer-boat-trails'),
        wakes: count('layer-boat-wakes'),
        start: count('layer-start-line'),
        leader: count('layer-leader-line'),
        rungs: count('layer-course-rungs'),
        startColor: map.getPaintProperty('layer-start-line', 'line-color'),
        zoom: map.getZoom(),
      };
    });
    await page.screenshot({ path: join(SHOTS, 'map-fleet.png') });
    expect(drawn.boats).toBe(5);
    expect(drawn.rc).toBe(1);
    expect(drawn.marks).toBe(2);
    expect(drawn.ocs).toBe(1);
    expect(drawn.trails).toBeGreaterThan(0);
    expect(drawn.wakes).toBeGreaterThan(0);
    expect(drawn.start).toBeGreaterThan(0);
    expect(drawn.leader).toBeGreaterThan(0);
    expect(drawn.rungs).toBeGreaterThan(0);
    expect(drawn.startColor).toBe('#10b981');
    await page.screenshot({ path: join(SHOTS, 'map-fleet.png') });
    expect(errors).toEqual([]);
  });

  it('sends only what changed, rebuilds trails and wakes at most every 140 ms while playing and centres once per regatta', async () => {
    const { page, errors } = await openMap();
    await loadFleet(page);
    const got = await page.evaluate(() => {
      const panel = (window as unknown as PanelGlobal).__mapPanel!;
      const map = panel.map;
      const st = panel.services.store;
      const calls: Record<string, number> = {};
      for (const id of ['course-fleet', 'course-start-line', 'course-zones', 'boat-wakes']) {
        const src = map.getSource(id) as unknown as { setData(d: unknown): void };
        const real = src.setData.bind(src);
        calls[id] = 0;
        src.setData = (d: unknown) => {
          calls[id]++;
          real(d);
        };
      }
      const fleet = st.get('fleet') as Record<string, { lat: number; isMark?: boolean; isRC?: boolean }>;
      // The boats sailed on a little; the marks stayed.
      const moved = (k: number) => Object.fromEntries(Object.entries(fleet).map(([key, e]) =>
        [key, e.isMark || e.isRC ? e : { ...e, lat: e.lat + k * 1e-5 }]));
      st.set('isPlaying', true);
      st.set('fleet', moved(1));
      st.set('fleet', moved(2));
      const playing = { ...calls };
      st.set('isPlaying', false);
      st.set('fleet', moved(3));
      const paused = { ...calls };
      st.set('fleet', { ...moved(3) });
      const same = { ...calls };
      // The camera moves only after a new regatta: then it fits the boats and the marks.
      map.jumpTo({ center: [12.0, 55.0], zoom: 10 });
      st.set('fleet', { ...fleet });
      const kept = map.getCenter().lng;
      st.set('regattaInfo', {});
      st.set('fleet', { ...fleet });
      const bounds = map.getBounds();
      const all = Object.values(fleet) as unknown as { lat: number; lon: number }[];
      return { playing, paused, same, kept, zoom: map.getZoom(), inView: all.every((e) => bounds.contains([e.lon, e.lat])) };
    });
    // Each move draws the boats; the start line and the marks' rings did not change; one wake rebuild for the two
    // quick writes; the same fleet again sends nothing.
    expect(got.playing).toEqual({ 'course-fleet': 2, 'course-start-line': 0, 'course-zones': 0, 'boat-wakes': 1 });
    expect(got.paused).toEqual({ 'course-fleet': 3, 'course-start-line': 0, 'course-zones': 0, 'boat-wakes': 2 });
    expect(got.same).toEqual(got.paused);
    expect(got.kept).toBe(12.0);
    expect(got.zoom).toBeGreaterThan(10);
    expect(got.inView).toBe(true);
    expect(errors).toEqual([]);
  });

  it('without WebGL shows a notice in the map area and the page still starts', async () => {
    const context = await site().browser.newContext({ viewport: { width: 1440, height: 900 } });
    await context.addInitScript(() => {
      const real = HTMLCanvasElement.prototype.getContext;
      HTMLCanvasElement.prototype.getContext = function (this: HTMLCanvasElement, kind: string, ...rest: unknown[]) {
        return /webgl/.test(kind) ? null : (real as (...a: unknown[]) => unknown).call(this, kind, ...rest);
      } as typeof real;
    });
    const page = await context.newPage();
    const errors: string[] = [];
    page.on('console', (m) => {
      if (m.type() === 'error') errors.push(m.text());
    });
    await page.goto(site().url);
    await page.waitForFunction(() => (window as unknown as { __engineReady?: boolean }).__engineReady === true);
    expect(await page.textContent('#map-container')).toContain('no WebGL');
    expect(errors.some((e) => e.includes('The map could not start'))).toBe(true);
  });

  it('initialises by its poll in the map-only window and removes itself on destroy', async () => {
    const { page } = await openMap('?view=map');
    const after = await page.evaluate(() => {
      const w = window as unknown as PanelGlobal & { __mapPanel?: { destroy(): void } };
      const panel = w.__mapPanel!;
      const hadFleetLayer = !!panel.map.getLayer('layer-fleet');
      panel.destroy();
      return { hadFleetLayer, global: '__mapPanel' in window, canvas: !!document.querySelector('#map-container canvas') };
    });
    expect(after).toEqual({ hadFleetLayer: true, global: false, canvas: false });
  });
});
