import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { describe, expect, it } from 'vitest';
import { T0, tableOf, track } from './test-harness';
import type { Waypoint } from '../core/race-records';
import { bracketIndex, waypointAtTs } from './waypoint-lookup';

const fx = (sec: number, lat: number, lon: number): Waypoint => ({ ts: T0 + sec * 1000, lat, lon });

interface Case {
  name: string;
  track: { id: string; sailNum: string; isMark: boolean; isRC: boolean; fixes: [number, number, number][] };
  overrides: Record<string, [number | null, number]>;
  frozen: Record<string, [number | null, number]>;
  id: string;
  ts: number | null;
  ignoreFrozen: boolean;
  want: [number, number] | null;
  tol: number;
}
const vectors = JSON.parse(
  readFileSync(resolve(__dirname, '../../tests/vectors/waypoint-at-ts.json'), 'utf8'),
) as { cases: Case[] };
const positions = (m: Record<string, [number | null, number]>) =>
  Object.fromEntries(Object.entries(m).map(([k, [lat, lon]]) => [k, { lat: lat ?? NaN, lon }]));

describe('waypointAtTs on the shared vectors', () => {
  it.each(vectors.cases.map((c) => [c.name, c] as const))('%s', (_name, c) => {
    const t = c.track;
    const tracks = tableOf({
      [t.id]: track(t.sailNum, t.fixes.map(([ts, lat, lon]) => ({ ts, lat, lon })), { isMark: t.isMark, isRC: t.isRC }),
    });
    const got = waypointAtTs(
      { tracks, overrides: positions(c.overrides), frozen: positions(c.frozen) },
      c.id,
      c.ts ?? NaN,
      c.ignoreFrozen,
    );
    if (c.want === null) return expect(got).toBeNull();
    expect(Math.abs(got!.lat - c.want[0])).toBeLessThanOrEqual(c.tol);
    expect(Math.abs(got!.lon - c.want[1])).toBeLessThanOrEqual(c.tol);
  });
});

describe('bracketIndex', () => {
  it('finds the bracketing pair by bisection on long tracks', () => {
    const long = Array.from({ length: 1001 }, (_, i) => fx(i, i, 0));
    for (const sec of [0, 1, 499.5, 998.9, 999.999]) {
      const i = bracketIndex(Float64Array.from(long, (w) => w.ts), T0 + sec * 1000);
      expect(long[i].ts).toBeLessThanOrEqual(T0 + sec * 1000);
      expect(long[i + 1].ts).toBeGreaterThanOrEqual(T0 + sec * 1000);
    }
  });
});
