import { describe, expect, it } from 'vitest';
import { StateStore } from '../core/state-store';
import type { Fleet, FleetEntry } from '../playback/types';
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

  it('keys by the sail label, not the fleet key, and skips entries without one', () => {
    expect(trackQualityOf({ a: entry('GER 890', { coveragePct: 77 }), b: entry('', { coveragePct: 60 }) })).toEqual({ 'GER 890': 77 });
  });
});

describe('publishTrackQuality', () => {
  it('replaces the map whole, and a fleet without coverage leaves the last one in place', () => {
    const store = new StateStore();
    publishTrackQuality(store, fleetOf(entry('DEN 1', { coveragePct: 98 }), entry('DEN 2', { coveragePct: 80 })));
    publishTrackQuality(store, fleetOf(entry('DEN 2', { coveragePct: 81 })));
    expect(store.get('trackQuality')).toEqual({ 'DEN 2': 81 });
    publishTrackQuality(store, fleetOf(entry('DEN 1', { coveragePct: null }), entry('Pin', { isMark: true })));
    publishTrackQuality(store, {});
    expect(store.get('trackQuality')).toEqual({ 'DEN 2': 81 });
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
