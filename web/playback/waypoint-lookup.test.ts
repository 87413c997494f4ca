import { describe, expect, it } from 'vitest';
import { T0, at, markTrack, tableOf, track } from './test-harness';
import type { Waypoint } from './types';
import { bracketIndex, waypointAtTs } from './waypoint-lookup';

const fx = (sec: number, lat: number, lon: number): Waypoint => ({ ts: T0 + sec * 1000, lat, lon });

describe('waypointAtTs', () => {
  const boat = track('DEN 7', [fx(0, 55, 12), fx(10, 56, 13), fx(10, 57, 14), fx(20, 58, 14)]);
  const buoy = markTrack('Top Mark', 'top', { north: 1500, east: 0 });
  const tracks = tableOf({ '7': boat, '9': buoy, '10': track('Empty', []) });
  const src = { tracks, overrides: {}, frozen: {} };

  // Time (s from T0) -> position of boat 7.
  it.each([
    ['before the first fix', -50, { lat: 55, lon: 12 }],
    ['at the first fix', 0, { lat: 55, lon: 12 }],
    ['between two fixes', 5, { lat: 55.5, lon: 12.5 }],
    ['on a duplicated time', 10, { lat: 56, lon: 13 }],
    ['after the duplicated time', 15, { lat: 57.5, lon: 14 }],
    ['at the last fix', 20, { lat: 58, lon: 14 }],
    ['after the last fix', 99, { lat: 58, lon: 14 }],
    ['at a time that is not a number', NaN, { lat: 55, lon: 12 }],
  ])('%s', (_name, sec, want) => {
    const p = waypointAtTs(src, '7', T0 + sec * 1000)!;
    expect(p.lat).toBeCloseTo(want.lat, 12);
    expect(p.lon).toBeCloseTo(want.lon, 12);
  });

  it('has no position for an unknown device or one without fixes', () => {
    expect(waypointAtTs(src, '404', T0)).toBeNull();
    expect(waypointAtTs(src, '10', T0)).toBeNull();
  });

  it('prefers a hand placement under the id, then under the label, over the fixes', () => {
    const placed = { lat: 1, lon: 2 };
    expect(waypointAtTs({ ...src, overrides: { '7': placed } }, '7', T0)).toBe(placed);
    expect(waypointAtTs({ ...src, overrides: { 'DEN 7': placed } }, '7', T0)).toBe(placed);
    // A placement without a finite position is no placement.
    expect(waypointAtTs({ ...src, overrides: { '7': { lat: NaN, lon: 2 } } }, '7', T0)!.lat).toBe(55);
  });

  it('keeps a mark at its frozen position unless asked to ignore it, and never freezes a boat', () => {
    const frozen = { '9': { lat: 3, lon: 4 }, 'DEN 7': { lat: 5, lon: 6 } };
    expect(waypointAtTs({ ...src, frozen }, '9', T0)).toEqual({ lat: 3, lon: 4 });
    expect(waypointAtTs({ ...src, frozen }, '9', T0, true)).toEqual(at(1500, 0));
    expect(waypointAtTs({ ...src, frozen }, '7', T0)).toEqual({ lat: 55, lon: 12 });
    // The hand placement still wins over the frozen position.
    expect(waypointAtTs({ ...src, frozen, overrides: { 'Top Mark': { lat: 8, lon: 9 } } }, '9', T0)).toEqual({
      lat: 8,
      lon: 9,
    });
  });

  it('finds the bracketing pair by bisection on long tracks', () => {
    const long = Array.from({ length: 1001 }, (_, i) => fx(i, i, 0));
    for (const sec of [0, 1, 499.5, 998.9, 999.999]) {
      const i = bracketIndex(long, T0 + sec * 1000);
      expect(long[i].ts).toBeLessThanOrEqual(T0 + sec * 1000);
      expect(long[i + 1].ts).toBeGreaterThanOrEqual(T0 + sec * 1000);
    }
  });
});
