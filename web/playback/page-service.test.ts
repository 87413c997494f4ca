import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import type { TelemetryPage } from '../core/telemetry-records';
import { loadEngineNode } from '../engine/load-node';
import { pagePlaybackDeps } from './page-service';
import { PlaybackStreamService } from './stream-service';
import { MemoryStorage, ManualClock, StubCourseStore, T0, at, quietStore } from './test-harness';
import type { TelemetryRow } from '../core/race-records';

beforeAll(async () => {
  await loadEngineNode();
});
afterEach(() => vi.restoreAllMocks());

const FIELDS = ['ts', 'sn', 'sail_number', 'race_stage', 'role', 'latitude', 'longitude', 'heading', 'sog', 'status'];

// Three boats sail 1.1 km north from the line and back, once a second.
function fleetRows(): TelemetryRow[] {
  const rows: TelemetryRow[] = [];
  for (let b = 0; b < 3; b++) {
    let t = T0 - 30000 + b * 10000;
    for (let y = -50; y < 1100; y += 5, t += 1000) {
      const p = at(y, 30);
      rows.push([t, 300 + b, `DEN ${b}`, 'racing', '', p.lat, p.lon, 0, 9.7, 0]);
    }
    for (let y = 1100; y > -100; y -= 5, t += 1000) {
      const p = at(y, 10);
      rows.push([t, 300 + b, `DEN ${b}`, 'racing', '', p.lat, p.lon, 180, 9.7, 0]);
    }
  }
  return rows.sort((a, b) => (a[0] as number) - (b[0] as number));
}

describe('the page playback service', () => {
  it('screens a save from before fleets were stored apart before the build uses it', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    vi.spyOn(console, 'log').mockImplementation(() => {});
    const courses = new StubCourseStore();
    const storage = new MemoryStorage();
    const store = quietStore();
    const rows = fleetRows();
    const telemetry = {
      getRacingSummary: () => Promise.reject(new Error('not in this test')),
      getCourses: () => Promise.resolve({ courses: [] }),
      getTelemetry: async (_e: string, after: number) =>
        ({ Fields: FIELDS, Rows: rows.filter((r) => (r[0] as number) >= after) }) as TelemetryPage,
    };
    const service = new PlaybackStreamService(
      pagePlaybackDeps({ store, telemetry, getCourseManager: () => courses, storage: () => storage, clock: new ManualClock() }),
    );
    // Saved without a division: a top mark on this course, and another fleet's offset mark 3 km east.
    storage.setItem(
      'ostrand_overrides_ev1_Race1',
      JSON.stringify({
        markPosOverrides: {
          manual_top: { ...at(1000, 0), label: 'Top', semanticRole: 'top' },
          manual_offset: { ...at(1000, 3000), label: 'Offset Mark', semanticRole: 'offset' },
        },
      }),
    );
    service.currentEventId = 'ev1';
    service.currentDivision = 'Open';
    store.set('races', [{ race_number: 1, start_number: 1, begin: T0 - 300000, start: T0, end: T0 + 1800000 }]);

    expect(await service.loadRace(0)).toBe(true);
    expect(service._overridesFromLegacyKey).toBe(true);
    expect(store.get('markPosOverrides')).toEqual({ manual_top: { ...at(1000, 0), label: 'Top', semanticRole: 'top' } });
    expect([...service._screenedAwayKeys]).toEqual(['manual_offset']);
    expect(Object.keys(service.boatTracks)).toEqual(['300', '301', '302', 'manual_top']);
    expect(Object.keys(courses.records[0]?.positions ?? {})).toEqual(['manual_top']);
    expect(warn).toHaveBeenCalledWith(expect.stringMatching(/^🚫 1 saved mark position\(s\) .*: manual_offset — nearest boat came \d+ m\./));
  });
});
