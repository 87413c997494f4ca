// The whole road: an event loaded through the real race build and engine, played, sought and selected from.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import type { RaceRecord, RacingSummary, TelemetryPage } from '../core/telemetry-records';
import { loadEngineNode } from '../engine/load-node';
import { loadRace } from './race-build';
import type { PlaybackTelemetry } from './stream-service';
import { harness } from './test-harness';
import type { TelemetryRow } from './types';

const FIELDS = ['ts', 'sn', 'sail_number', 'race_stage', 'role', 'latitude', 'longitude', 'heading', 'sog', 'status'];
const GUN = Date.UTC(2026, 5, 1, 12, 0, 0);
const HOUR = 3600000;

// Five boats 1 Hz up a 1 km beat and back through the line; pin, committee boat and top mark report every minute.
function raceRows(gun: number): TelemetryRow[] {
  const rows: TelemetryRow[] = [];
  const at = (x: number, y: number) => [55.9 + y / 111319.5, 12.6 + x / (111319.5 * Math.cos((55.9 * Math.PI) / 180))];
  for (let t = gun - 180000; t <= gun + 900000; t += 60000) {
    rows.push([t, 1001, 'Pin end', '', 'mark', ...at(-100, 0), 0, 0, null]);
    rows.push([t, 1002, 'Race Committee', '', 'mark', ...at(100, 0), 0, 0, null]);
    rows.push([t, 1003, 'Top Mark', '', 'mark', ...at(0, 1000), 0, 0, null]);
  }
  for (let b = 0; b < 5; b++) {
    const sn = 201 + b;
    let t = gun - 150000 + b * 5000;
    let y = -100;
    for (; t < gun; t += 1000) rows.push([t, sn, `DEN ${sn}`, 'starting', '', ...at(-50 + b * 20, y), 90, 2, 0]);
    for (; y < 1100; y += 4.5 + b * 0.1, t += 1000) rows.push([t, sn, `DEN ${sn}`, 'racing', '', ...at(-40 + b * 20, y), 0, 9, 0]);
    for (; y > -100; y -= 5, t += 1000) rows.push([t, sn, `DEN ${sn}`, 'racing', '', ...at(-30 + b * 20, y), 180, 9.7, 0]);
  }
  return rows.sort((a, b) => (a[0] as number) - (b[0] as number));
}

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
