// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { StateStore } from '../core/state-store';
import type { Fleet, FleetEntry } from '../core/race-records';
import type { CourseStoreView, PlaybackView } from './course-drawing';
import { IMAGERY_NOTICE, IMAGERY_WAIT_MS, MapPanel } from './map-panel';
import { RecordingMap } from './testing/recording-map';

const GUN = 1_760_000_000_000;
const entry = (sail: string): FleetEntry =>
  ({ sail, sn: sail.replace(/\D/g, ''), lat: 55.9, lon: 12.55, cog: 0, sog: 5, isMark: false, isRC: false, semanticRole: 'competitor', leg: 1, hasData: true }) as FleetEntry;
const noCourse: CourseStoreView = {
  getAllPositions: () => null, getPosition: () => null, getPositionByRole: () => null, getStartLine: () => ({ rc: null, pin: null }),
};

describe('MapPanel drawing on the race clock', () => {
  let store: StateStore;
  let map: RecordingMap;
  let panel: MapPanel;
  const playback: PlaybackView = { currentEventId: 'demo', currentTs: GUN - 2000, boatTracks: {} };
  let drawn = 0;
  // Every drawing ends with the pop-ups.
  const drawings = () => drawn;
  /** One clock tick as the playback service makes it: the fleet, then the clock record, in one turn. */
  const tick = (ts: number) => {
    playback.currentTs = ts;
    const fleet: Fleet = { 'DEN 1': entry('DEN 1') };
    store.set('fleet', fleet);
    store.set('raceInfo', { gunTs: GUN, currentTs: ts });
  };

  beforeEach(() => {
    document.body.innerHTML = '<div id="map-container"></div>';
    store = new StateStore();
    map = new RecordingMap();
    drawn = 0;
    panel = new MapPanel('map-container', {
      store, createMap: () => map.asMap(), playback: () => playback, courseStore: () => noCourse,
      roleLabel: () => null, now: () => 0, loadImage: async () => null, query: () => '',
    }, { renderPopups: () => drawn++ });
    map.fire('load');
    store.set('raceInfo', { gunTs: GUN, currentTs: GUN - 3000 });
  });

  it('draws a tick once, and again for a clock record that changes what is drawn', async () => {
    const before = drawings();
    tick(GUN - 2000);
    tick(GUN - 1000);
    expect(drawings() - before).toBe(2);
    // The tick that reaches the gun: the fleet is drawn before the clock record says the gun has gone.
    tick(GUN);
    expect(drawings() - before).toBe(4);
    // A clock record on its own (a seek, a gun set by hand) and one in a later turn are drawn.
    store.set('raceInfo', { gunTs: GUN - 500, currentTs: GUN });
    expect(drawings() - before).toBe(5);
    await Promise.resolve();
    store.set('raceInfo', { gunTs: GUN - 500, currentTs: GUN });
    expect(drawings() - before).toBe(6);
  });

  it('sends a source only what differs from what it holds', () => {
    const at = (lat: number): Fleet => ({ 'DEN 1': { ...entry('DEN 1'), lat } });
    store.set('isPlaying', false);
    store.set('fleet', at(55.9));
    map.log = [];
    // Drawn again with the same boats and lines: nothing goes to the map.
    store.set('fleet', at(55.9));
    store.set('raceInfo', { gunTs: GUN, currentTs: GUN - 3000 });
    expect(map.log).toEqual([]);
    // The boat moved: its point and its wake go, the lines that stayed do not.
    store.set('fleet', { 'DEN 1': { ...entry('DEN 1'), lat: 55.901, history: [{ lat: 55.9, lon: 12.55, ts: GUN - 4000 }, { lat: 55.9005, lon: 12.55, ts: GUN - 3500 }] } });
    expect(map.log.sort()).toEqual(['boat-wakes', 'course-fleet']);
    expect((map.sources.get('course-fleet')!.data as { features: { geometry: { coordinates: number[] } }[] }).features[0].geometry.coordinates).toEqual([12.55, 55.901]);
  });

  it('fills a source made anew even with the drawing it had before', () => {
    store.set('fleet', { 'DEN 1': entry('DEN 1') });
    const before = map.sources.get('course-fleet')!.data;
    // The style was replaced: its sources come back empty.
    map.sources.clear();
    panel.initCourseLayers();
    map.log = [];
    panel.updateCourseData(store.get('fleet'));
    expect(map.log).toContain('course-fleet');
    expect(map.sources.get('course-fleet')!.data).toEqual(before);
  });
});

describe('MapPanel without the imagery', () => {
  let store: StateStore;
  let map: RecordingMap;
  let panel: MapPanel;

  beforeEach(() => {
    document.body.innerHTML = '<div id="map-container"></div>';
    store = new StateStore();
    map = new RecordingMap();
    panel = new MapPanel('map-container', {
      store, createMap: () => map.asMap(), playback: () => null, courseStore: () => noCourse,
      roleLabel: () => null, now: () => 0, loadImage: async () => null, query: () => '',
    });
  });

  it('draws the race and makes its first camera move once the style is ready, with no load event', () => {
    map.fire('style.load');
    expect(panel.isLoaded).toBe(true);
    store.set('regattaInfo', { eventId: 'demo' } as never);
    store.set('fleet', { 'DEN 1': { ...entry('DEN 1'), lat: 55.91, lon: 12.56 } });
    expect(map.sources.get('course-fleet')?.data).toMatchObject({ features: [{ properties: { sail: 'DEN 1' } }] });
    expect(map.jumps).toEqual([{ center: [12.56, 55.91], zoom: 14.5 }]);
    // The late load neither builds the layers again nor moves the camera.
    const layers = map.layers.size;
    map.fire('load');
    store.set('fleet', { 'DEN 1': entry('DEN 1') });
    expect(map.layers.size).toBe(layers);
    expect(map.jumps).toHaveLength(1);
  });

  it('says so while the imagery fails and stops saying it once a tile arrives', () => {
    const notice = () => document.querySelector('#map-container .map-imagery-notice')?.textContent ?? null;
    map.fire('style.load');
    map.fire('error', { sourceId: 'course-fleet', error: new Error('other') });
    expect(notice()).toBeNull();
    map.fire('error', { sourceId: 'esri-satellite', error: new Error('Failed to fetch') });
    map.fire('error', { sourceId: 'esri-satellite', error: new Error('Failed to fetch') });
    expect(notice()).toBe('Satellite imagery unavailable — the race is drawn without it');
    expect(document.querySelectorAll('.map-imagery-notice')).toHaveLength(1);
    map.fire('sourcedata', { sourceId: 'esri-satellite' });
    expect(notice()).not.toBeNull();
    map.fire('sourcedata', { sourceId: 'esri-satellite', tile: {} });
    expect(notice()).toBeNull();
  });

  describe('when the tile server does not answer at all', () => {
    const notice = () => document.querySelector('#map-container .map-imagery-notice')?.textContent ?? null;
    beforeEach(() => {
      vi.useFakeTimers();
    });
    afterEach(() => {
      vi.useRealTimers();
    });

    it('says so once no tile has come in time, and stops saying it when one comes', () => {
      map.fire('style.load');
      vi.advanceTimersByTime(IMAGERY_WAIT_MS - 1);
      expect(notice()).toBeNull();
      vi.advanceTimersByTime(1);
      expect(notice()).toBe(IMAGERY_NOTICE);
      map.fire('sourcedata', { sourceId: 'esri-satellite', tile: {} });
      expect(notice()).toBeNull();
    });

    it('stays quiet when a tile comes in time, while the plain map is chosen, and after the panel is gone', () => {
      map.fire('style.load');
      map.fire('sourcedata', { sourceId: 'esri-satellite', tile: {} });
      vi.advanceTimersByTime(10 * IMAGERY_WAIT_MS);
      expect(notice()).toBeNull();

      // Another panel on the plain base map: no tile is wanted until the imagery is chosen again.
      document.body.innerHTML = '<div id="map-container"></div>';
      const blue = new RecordingMap();
      blue.setLayoutProperty('satellite-layer', 'visibility', 'none');
      new MapPanel('map-container', { store, createMap: () => blue.asMap(), playback: () => null, courseStore: () => noCourse, roleLabel: () => null, now: () => 0, loadImage: async () => null, query: () => '' });
      blue.fire('style.load');
      vi.advanceTimersByTime(3 * IMAGERY_WAIT_MS);
      expect(notice()).toBeNull();
      blue.setLayoutProperty('satellite-layer', 'visibility', 'visible');
      vi.advanceTimersByTime(IMAGERY_WAIT_MS);
      expect(notice()).toBe(IMAGERY_NOTICE);

      document.body.innerHTML = '<div id="map-container"></div>';
      const gone = new RecordingMap();
      const panel = new MapPanel('map-container', { store, createMap: () => gone.asMap(), playback: () => null, courseStore: () => noCourse, roleLabel: () => null, now: () => 0, loadImage: async () => null, query: () => '' });
      gone.fire('style.load');
      panel.destroy();
      vi.advanceTimersByTime(2 * IMAGERY_WAIT_MS);
      expect(notice()).toBeNull();
    });
  });

  it('redraws once per frame when the window is resized or goes full screen, until destroyed', async () => {
    const frame = () => new Promise((ok) => requestAnimationFrame(() => ok(null)));
    const before = map.redraws;
    window.dispatchEvent(new Event('resize'));
    window.dispatchEvent(new Event('resize'));
    await frame();
    await frame();
    expect(map.redraws).toBe(before + 1);
    document.dispatchEvent(new Event('fullscreenchange'));
    await frame();
    await frame();
    expect(map.redraws).toBe(before + 2);
    panel.destroy();
    window.dispatchEvent(new Event('resize'));
    await frame();
    await frame();
    expect(map.redraws).toBe(before + 2);
  });
});
