// @vitest-environment happy-dom
import { beforeEach, describe, expect, it } from 'vitest';
import { StateStore } from '../core/state-store';
import type { Fleet, FleetEntry } from '../core/race-records';
import type { CourseStoreView } from './course-drawing';
import { MapPanel } from './map-panel';
import { RecordingMap } from './testing/recording-map';

const entry = (sail: string, over: Partial<FleetEntry> = {}): FleetEntry =>
  ({ sail, sn: sail.replace(/\D/g, ''), lat: 55.9, lon: 12.55, cog: 0, sog: 5, isMark: false, isRC: false, semanticRole: 'competitor', leg: 0, hasData: true, ...over }) as FleetEntry;

// The course store of an event that was loaded before: it already knows where the pin is.
const savedCourse: CourseStoreView = {
  getAllPositions: () => ({ '901': { lat: 55.91, lon: 12.56, role: 'pin', sail: 'Pin end' } as never }),
  getPosition: () => null,
  getPositionByRole: () => null,
  getStartLine: () => ({ rc: null, pin: null }),
};

describe('the first centring after a new regatta', () => {
  let store: StateStore;
  let map: RecordingMap;

  beforeEach(() => {
    document.body.innerHTML = '<div id="map-container"></div>';
    store = new StateStore();
    map = new RecordingMap();
    new MapPanel('map-container', {
      store, createMap: () => map.asMap(), playback: () => null, courseStore: () => savedCourse,
      roleLabel: () => null, now: () => 0, loadImage: async () => null, query: () => '',
    });
    map.fire('load');
  });

  it('waits for the fleet: the marks drawn while the race loads do not use it up', () => {
    store.set('regattaInfo', { eventId: 'demo' } as never);
    store.set('fleet', {});
    store.set('frozenCoursePositions', {});
    expect(map.jumps).toEqual([]);
    const fleet: Fleet = { 'DEN 1': entry('DEN 1', { lat: 55.902, lon: 12.551 }), 'DEN 2': entry('DEN 2') };
    store.set('fleet', fleet);
    expect(map.jumps).toEqual([{ center: [12.551, 55.902], zoom: 14.5 }]);
    store.set('fleet', { ...fleet });
    expect(map.jumps).toHaveLength(1);
    store.set('regattaInfo', { eventId: 'other' } as never);
    store.set('fleet', { ...fleet });
    expect(map.jumps).toHaveLength(2);
  });
});
