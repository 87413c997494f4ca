// @vitest-environment happy-dom
import { beforeEach, describe, expect, it } from 'vitest';
import { StateStore } from '../core/state-store';
import type { Fleet, FleetEntry } from '../playback/types';
import type { CourseStoreView, PlaybackView } from './course-drawing';
import { MapPanel } from './map-panel';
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
