import { describe, expect, it, vi } from 'vitest';
import { StateStore } from '../core/state-store';
import { loadEngineNode } from '../engine/load-node';
import { loadRace } from '../playback/race-build';
import type { PlaybackTelemetry } from '../playback/stream-service';
import { beatRaceTelemetry, harness } from '../playback/test-harness';
import { coverageOf, type Fleet, type FleetEntry, type TelemetryRow } from '../core/race-records';
import { publishTrackQuality, trackQualityOf } from './track-quality';

const entry = (sail: string, over: Partial<FleetEntry> & { deleted?: boolean } = {}): FleetEntry =>
  ({ sail, sn: sail, lat: 55.9, lon: 12.55, isMark: false, isRC: false, semanticRole: 'competitor', leg: 1, coveragePct: 100, ...over }) as FleetEntry;
const fleetOf = (...entries: FleetEntry[]): Fleet => Object.fromEntries(entries.map((e) => [e.sail, e]));

describe('trackQualityOf', () => {
  it('takes every competitor with a coverage, finished boats included', () => {
    const fleet = fleetOf(
      entry('DEN 1', { coveragePct: 98 }),
      entry('DEN 2', { coveragePct: 0 }),
      entry('DEN 3', { leg: 5, coveragePct: 91 }),
      entry('Race Committee', { isRC: true, coveragePct: 100 }),
      entry('Top Mark', { isMark: true, coveragePct: 100 }),
      entry('DEN 4', { coveragePct: null }),
      entry('DEN 5', { coveragePct: undefined }),
      entry('DEN 6', { coveragePct: Number.NaN }),
      entry('DEN 7', { semanticRole: 'ignored', coveragePct: 50 }),
      entry('DEN 8', { deleted: true, coveragePct: 50 }),
      entry('DEN 9', { lat: Number.NaN, coveragePct: 50 }),
      entry('DEN 10', { lat: 0, lon: 0, coveragePct: 50 }),
    );
    expect(trackQualityOf(fleet)).toEqual({ 'DEN 1': 98, 'DEN 2': 0, 'DEN 3': 91 });
  });

  it('keys by the device id, so two devices of one sail label keep a figure each', () => {
    const fleet = {
      'GER 838': entry('GER 838', { sn: '10003', coveragePct: 77 }),
      'GER 838 (10004)': entry('GER 838', { sn: '10004', coveragePct: 52 }),
      x: entry('', { sn: '', coveragePct: 60 }),
    };
    expect(trackQualityOf(fleet)).toEqual({ '10003': 77, '10004': 52 });
  });
});

describe('publishTrackQuality', () => {
  it('replaces the map whole; a fleet of boats without coverage empties it, an empty fleet or marks alone do not', () => {
    const store = new StateStore();
    publishTrackQuality(store, fleetOf(entry('DEN 1', { coveragePct: 98 }), entry('DEN 2', { coveragePct: 80 })));
    publishTrackQuality(store, fleetOf(entry('DEN 2', { coveragePct: 81 })));
    expect(store.get('trackQuality')).toEqual({ 'DEN 2': 81 });
    // A seek writes an empty fleet before it places the boats again.
    publishTrackQuality(store, {});
    publishTrackQuality(store, fleetOf(entry('Pin', { isMark: true, coveragePct: null })));
    expect(store.get('trackQuality')).toEqual({ 'DEN 2': 81 });
    // The next race, from a file written before coverage was measured.
    publishTrackQuality(store, fleetOf(entry('FIN 5', { coveragePct: null }), entry('Pin', { isMark: true })));
    expect(store.get('trackQuality')).toEqual({});
  });

  it('writes only when a figure, a boat or the order changed', () => {
    const store = new StateStore();
    const writes: unknown[] = [];
    store.subscribe('trackQuality', (q) => writes.push(q));
    const den = (one: number, two: number) => fleetOf(entry('DEN 1', { coveragePct: one }), entry('DEN 2', { coveragePct: two }));
    publishTrackQuality(store, den(98, 80));
    publishTrackQuality(store, den(98, 80));
    expect(writes).toEqual([{ 'DEN 1': 98, 'DEN 2': 80 }]);
    publishTrackQuality(store, den(98, 81));
    publishTrackQuality(store, fleetOf(entry('DEN 2', { coveragePct: 81 }), entry('DEN 1', { coveragePct: 98 })));
    publishTrackQuality(store, fleetOf(entry('DEN 2', { coveragePct: 81 })));
    expect(writes).toEqual([
      { 'DEN 1': 98, 'DEN 2': 80 }, { 'DEN 1': 98, 'DEN 2': 81 }, { 'DEN 2': 81, 'DEN 1': 98 }, { 'DEN 2': 81 },
    ]);
    expect(Object.keys(writes[2] as object)).toEqual(['DEN 2', 'DEN 1']);
  });
});

describe('track quality of a built race', () => {
  it('keeps a figure for each of two devices that share a sail label', async () => {
    await loadEngineNode();
    vi.spyOn(console, 'log').mockImplementation(() => {});
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const gun = Date.UTC(2026, 5, 1, 12, 0, 0);
    const served = beatRaceTelemetry(gun);
    // Device 204 reports under the label of device 205, and three minutes of its race are lost.
    const telemetry: PlaybackTelemetry = {
      ...served,
      getTelemetry: async (...a) => {
        const page = await served.getTelemetry(...a);
        const rows = (page.Rows as TelemetryRow[]).filter((r) => r[1] !== 204 || (r[0] as number) < gun + 60000 || (r[0] as number) > gun + 240000);
        return { ...page, Rows: rows.map((r) => (r[1] === 204 ? [r[0], r[1], 'DEN 205', ...r.slice(3)] : r)) };
      },
    };
    const h = harness({ loadRace, telemetry });
    await h.service.loadAndStart('ev-sound', 'J/70');
    const fleet = h.store.get('fleet');
    const twins = Object.values(fleet).filter((e) => e.sail === 'DEN 205');
    expect(twins.map((e) => e.sn).sort()).toEqual(['204', '205']);
    publishTrackQuality(h.store, fleet);
    const quality = h.store.get('trackQuality')!;
    expect(Object.keys(quality).sort()).toEqual(['201', '202', '203', '204', '205']);
    const figures = twins.map((e) => coverageOf({ sn: e.sn }, quality));
    expect(figures[0]).not.toBe(figures[1]);
  });
});
