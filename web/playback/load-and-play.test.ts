// The whole road: an event loaded through the real race build and engine, played, sought and selected from.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import type { RaceRecord, RacingSummary, TelemetryPage } from '../core/telemetry-records';
import { loadEngineNode } from '../engine/load-node';
import { loadRace } from './race-build';
import type { PlaybackTelemetry } from './stream-service';
import { beatRaceRows, beatRaceTelemetry, harness, TELEMETRY_FIELDS } from './test-harness';
import type { TelemetryRow } from '../core/race-records';

const FIELDS = TELEMETRY_FIELDS;
const GUN = Date.UTC(2026, 5, 1, 12, 0, 0);
const HOUR = 3600000;
const raceRows = beatRaceRows;

const races: RaceRecord[] = [
  { race_number: 1, start_number: 1, begin: GUN - 300000, start: GUN, end: GUN + HOUR },
  { race_number: 2, start_number: 1, begin: GUN + 2 * HOUR, start: GUN + 2 * HOUR + 300000, end: GUN + 3 * HOUR },
];
const summary: RacingSummary = { name: 'Sound Cup', divisions: [{ division: 'J/70', races }] };

/** The telemetry service for this event: race 1 has rows, race 2 none. Pages of at most `limit` rows. */
function telemetry(rows: TelemetryRow[], asked: number[]): PlaybackTelemetry {
  return {
    getRacingSummary: async () => summary,
    getCourses: async () => ({ courses: [] }),
    async getTelemetry(_e, after, before, _d, limit = 100000): Promise<TelemetryPage> {
      asked.push(after);
      const page = rows.filter((r) => (r[0] as number) > after && (before == null || (r[0] as number) <= before));
      return { Fields: FIELDS, Rows: page.slice(0, limit) };
    },
  };
}

beforeAll(async () => {
  await loadEngineNode();
});
beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

describe('PlaybackStreamService with the race build', () => {
  it('loads the last race with telemetry, plays at real time, seeks and selects', async () => {
    const asked: number[] = [];
    const h = harness({ telemetry: telemetry(raceRows(GUN), asked), loadRace });
    await h.service.loadAndStart('ev-sound', 'J/70');

    expect(console.warn).toHaveBeenCalledWith('Race 2 has no telemetry data, trying previous race...');
    expect(h.alerts).toEqual([]);
    expect(h.service.isLoaded).toBe(true);
    expect(h.store.get('activeRaceIndex')).toBe(0);
    expect(h.store.get('apiStatus')).toBe('idle');
    expect(h.service.currentTs).toBe(GUN - 120000);
    const boats = Object.values(h.store.get('fleet')).filter((e) => !e.isMark && !e.isRC);
    expect(boats.map((e) => e.sail).sort()).toEqual(['DEN 201', 'DEN 202', 'DEN 203', 'DEN 204', 'DEN 205']);

    // One minute of 60 Hz frames at 1x is one minute of race.
    h.service.startPlayback(false);
    for (let i = 0; i < 3600; i++) h.clock.advance(1000 / 60);
    expect(Math.abs(h.service.currentTs - (GUN - 60000))).toBeLessThan(20);
    expect(h.store.get('raceInfo').currentTs).toBe(h.service.currentTs);

    h.service.seek(GUN + 200000);
    expect(h.service.isPlaying).toBe(true);
    const f = h.store.get('fleet');
    expect(f['DEN 205']).toMatchObject({ leg: 1, targetName: 'Top Mark', dtl: 0 });
    expect(f['DEN 201'].dtl).toBeGreaterThan(f['DEN 202'].dtl);
    expect(f['DEN 202'].dtm).toBeCloseTo(1000 - (200 * 4.6 - 100), -1);
    h.service.stop();

    h.service.toggleSelectBoat('205');
    h.service.toggleSelectBoat('DEN 201');
    expect(h.store.get('selectedBoats')).toEqual(['205', 'DEN 201']);
    expect(h.store.get('comparisonMode').active).toBe(true);

    // Back to the same race: from its snapshot, without asking the service again.
    const pages = asked.length;
    await h.service.loadRace(0);
    expect(asked.length).toBe(pages);
  });
});

describe('PlaybackStreamService: what the user set survives other loads', () => {
  const eventRows: Record<string, TelemetryRow[]> = { evA: raceRows(GUN), evB: raceRows(GUN + 60000) };
  const twoEvents: PlaybackTelemetry = {
    getRacingSummary: async () => summary,
    getCourses: async () => ({ courses: [] }),
    async getTelemetry(eventId, after, before, _d, limit = 100000): Promise<TelemetryPage> {
      const page = eventRows[eventId].filter((r) => (r[0] as number) > after && (before == null || (r[0] as number) <= before));
      return { Fields: FIELDS, Rows: page.slice(0, limit) };
    },
  };
  const TOP = { lat: 55.91, lon: 12.6, label: 'Top', semanticRole: 'top' };

  it('keeps the marks and course letter saved for event A through loads of B, of A again and of a file', async () => {
    const h = harness({ telemetry: twoEvents, loadRace });
    await h.service.loadAndStart('evA', 'J/70');
    h.store.set('markPosOverrides', { manual_top: TOP });
    h.store.set('courseLetter', 'L');
    expect(h.service.saveOverridesToLocalStorage()).toBe(true);

    await h.service.loadAndStart('evB', 'J/70');
    expect(h.store.get('markPosOverrides')).toEqual({});
    await h.service.loadAndStart('evA', 'J/70');
    expect(h.store.get('markPosOverrides')).toEqual({ manual_top: TOP });
    expect(h.store.get('courseLetter')).toBe('L');

    // The same link again, then a file.
    await h.service.loadAndStart('evA', 'J/70');
    await h.service.loadFromJSON({ meta: { eventId: 'file', activeRaceIndex: 0 }, boatAnalysis: {} });
    await h.service.loadAndStart('evA', 'J/70');
    expect(h.store.get('markPosOverrides')).toEqual({ manual_top: TOP });
  });

  it('measures a file with no finish line of its own against none, not the line of the race before', async () => {
    const h = harness({ telemetry: twoEvents, loadRace });
    await h.service.loadAndStart('evA', 'J/70');
    h.service._fleetFinishTs = GUN + 600000;
    h.service._finLineFrozen1 = { lat: 55.9, lon: 12.6 };
    h.service.courseWalkCourse = [{ role: 'top' }];
    await h.service.loadFromJSON({ meta: { eventId: 'file', activeRaceIndex: 0 }, boatAnalysis: {} });
    expect([h.service._activeFinSn1, h.service._activeFinSn2, h.service._frozenFin1, h.service._frozenFin2]).toEqual([null, null, null, null]);
    expect([h.service._finLineFrozen1, h.service._finLineFrozen2, h.service._fleetFinishTs]).toEqual([null, null, null]);
    expect(h.service.courseWalkCourse).toEqual([]);
  });
});

describe('PlaybackStreamService#loadAndStart with the race selector', () => {
  // Three races, each with the same fleet sailed at its own gun.
  const guns = [GUN, GUN + 2 * HOUR, GUN + 4 * HOUR];
  const three: RaceRecord[] = guns.map((g, i) => ({ race_number: i + 1, start_number: 1, begin: g - 300000, start: g, end: g + HOUR }));
  const rows = guns.flatMap((g) => raceRows(g)).sort((a, b) => (a[0] as number) - (b[0] as number));

  /** Pages of race 3 wait for `release`, or fail with `failure`. */
  function gated(failure: Error | null = null) {
    let release = (): void => {};
    const gate = new Promise<void>((r) => (release = r));
    const asked: number[] = [];
    const service: PlaybackTelemetry = {
      getRacingSummary: async () => ({ name: 'Sound Cup', divisions: [{ division: 'J/70', races: three }] }),
      getCourses: async () => ({ courses: [] }),
      async getTelemetry(_e, after, before, _d, limit = 100000): Promise<TelemetryPage> {
        asked.push(after);
        if (after >= guns[2] - HOUR) {
          if (failure) throw failure;
          await gate;
        }
        const page = rows.filter((r) => (r[0] as number) > after && (before == null || (r[0] as number) <= before));
        return { Fields: FIELDS, Rows: page.slice(0, limit) };
      },
    };
    return { service, asked, release: () => release() };
  }

  it('shows the race picked while the last race downloads, and tries no other race', async () => {
    const t = gated();
    const h = harness({ telemetry: t.service, loadRace });
    const loading = h.service.loadAndStart('ev-sound', 'J/70');
    while (t.asked.length === 0) await new Promise((r) => setTimeout(r, 1));
    const picked = h.service.loadRace(0);
    t.release();
    await Promise.all([loading, picked]);
    expect(h.store.get('activeRaceIndex')).toBe(0);
    expect(h.store.get('raceInfo').gunTs).toBe(guns[0]);
    expect(t.asked.some((a) => a >= guns[1] - HOUR && a < guns[2] - HOUR)).toBe(false);
    expect(console.warn).not.toHaveBeenCalledWith(expect.stringContaining('has no telemetry data'));
    expect(h.alerts).toEqual([]);
  });

  it('shows a server error on the last race as an error, without falling back to the race before', async () => {
    const t = gated(new Error('HTTP 503 Service Unavailable'));
    const h = harness({ telemetry: t.service, loadRace });
    await h.service.loadAndStart('ev-sound', 'J/70');
    expect(h.alerts).toEqual(['Could not load regatta:\n\nHTTP 503 Service Unavailable']);
    expect(console.warn).not.toHaveBeenCalledWith(expect.stringContaining('has no telemetry data'));
    expect(h.service.isLoaded).toBe(false);
    expect(h.store.get('apiStatus')).toBe('error');
  });

  it('says a race without telemetry failed, not that it loaded instantly, when it is picked again', async () => {
    const asked: number[] = [];
    const h = harness({ telemetry: telemetry(raceRows(GUN), asked), loadRace });
    await h.service.loadAndStart('ev-sound', 'J/70');
    expect(await h.service.loadRace(1)).toBe(false);
    expect(h.store.get('loadingMessage')).toBe('❌ Race 2 could not be loaded: No telemetry data found for this race.');
    expect(await h.service.loadRace(0)).toBe(true);
    expect(h.store.get('loadingMessage')).not.toContain('❌');
  });
});

describe('PlaybackStreamService race switch and the course walk', () => {
  it('forgets the walked course of a race with a course letter when the next race has none', async () => {
    const h = harness({ loadRace, telemetry: beatRaceTelemetry(GUN, GUN + 2 * HOUR) });
    // Race 2 was given the course letter L by the user.
    const top = { lat: 55.9 + 1000 / 111319.5, lon: 12.6, label: 'Top', semanticRole: 'top' };
    h.storage.setItem('ostrand_overrides_ev-sound_Race2_j/70', JSON.stringify({ courseLetter: 'L', markPosOverrides: { manual_top: top } }));
    await h.service.loadAndStart('ev-sound', 'J/70');
    expect(h.store.get('activeRaceIndex')).toBe(1);
    expect(h.store.get('courseLetter')).toBe('L');
    expect(h.service.courseWalkCourse.length).toBeGreaterThan(0);
    expect(await h.service.loadRace(0)).toBe(true);
    expect(h.store.get('courseLetter')).toBeNull();
    expect(h.service.courseWalkCourse).toEqual([]);
  });
});
