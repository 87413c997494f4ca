import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { loadEngineNode } from '../engine/load-node';
import { setPolarStorage } from './polar-store';
import { sailScene, twdAtTime, type SailingScene } from './testing/sailing-scene';
import type { DerivedWind } from '../core/wind-records';
import * as wd from './wind-derivation';

const vectors = JSON.parse(readFileSync(resolve(__dirname, '../../tests/vectors/wind-fleet.json'), 'utf8')) as {
  scene: SailingScene;
  want: { tacks: number; gybes: number; twd: number; swingDeg: number; tackAngleDeg: number; gybeAngleDeg: number;
    twsKn: number; series: [number, number | null, number | null][] };
};

beforeAll(async () => {
  await loadEngineNode();
});
beforeEach(() => {
  const items = new Map<string, string>();
  setPolarStorage({ getItem: (k) => items.get(k) ?? null, setItem: (k, v) => void items.set(k, v), removeItem: (k) => void items.delete(k) });
});

describe('wind-derivation#estimateWind', () => {
  const scene = vectors.scene;
  const tracks = sailScene(scene);

  it('agrees with the native engine on the shared fleet', () => {
    const dw = wd.estimateWind(tracks, scene.gunTs, { className: 'Dragon' })!;
    const got = {
      tacks: dw.tacks, gybes: dw.gybes, twd: dw.twd, swingDeg: dw.swingDeg, tackAngleDeg: dw.tackAngleDeg,
      gybeAngleDeg: dw.gybeAngleDeg, twsKn: dw.twsKn,
      series: dw.series!.map((s) => [s.tSec, s.twdTacks ?? null, s.twsKn]),
    };
    expect(got).toEqual(vectors.want);
  });

  it('recovers the sailed wind within a few degrees and the class polar speed', () => {
    const dw = wd.estimateWind(tracks, scene.gunTs, { className: 'Dragon' })!;
    expect(dw.ok).toBe(true);
    for (const s of dw.series!) {
      if (s.twdTacks !== undefined) expect(Math.abs(wd.angleDiff(s.twdTacks, twdAtTime(scene, scene.gunTs + s.tSec * 1000)))).toBeLessThan(3);
    }
    expect(dw.twsKn).toBeGreaterThan(10.5);
    expect(dw.twsKn).toBeLessThan(12);
    expect(dw.polar).toEqual({ class: 'Dragon', source: 'measured', edited: false, windRangeMeasuredKn: [7.1, 14.7] });
    expect(dw.polarMissing).toBe(false);
    expect(Object.keys(dw)).toEqual([
      'ok', 'method', 'twd', 'swingDeg', 'tackAngleDeg', 'gybeAngleDeg', 'twsKn', 'twsRangeKn', 'twsInsideMeasuredRange',
      'twsMeanInsideMeasuredRange', 'tacks', 'gybes', 'tackGybeAgreementDeg', 'polar', 'polarMissing', 'series', 'manoeuvres',
    ]);
    expect(Object.keys(dw.manoeuvres!.tacks[0])).toEqual([
      'ts', 'lat', 'lon', 'axis', 'angle', 'cogIn', 'cogOut', 'sogIn', 'sogOut', 'durIn', 'durOut', 'gapSec', 'sail', 'twd',
    ]);
  });

  it('without a polar gives the direction only', () => {
    const dw = wd.estimateWind(tracks, scene.gunTs)!;
    expect(dw).toMatchObject({ polar: null, polarMissing: true, twsRangeKn: null, twsInsideMeasuredRange: null, twsMeanInsideMeasuredRange: null, twsKn: null });
    expect(dw.series!.every((s) => s.twsKn === null && s.twsTrusted === false)).toBe(true);
  });

  it('says so when the fleet has too few manoeuvres, and gives null without tracks or gun', () => {
    const bare = Object.fromEntries(Object.entries(tracks).map(([k, t]) => [k, { ...t, legWindows: {} }]));
    expect(wd.estimateWind(bare, scene.gunTs)).toEqual({
      ok: false, reason: 'not enough manoeuvres — the fleet must tack on a resolved course', tacks: 0, gybes: 0,
    });
    expect(wd.estimateWind({}, scene.gunTs)).toBeNull();
    expect(wd.estimateWind(tracks, null)).toBeNull();
  });
});

describe('wind-derivation per-tick questions', () => {
  const scene = vectors.scene;
  const tracks = sailScene(scene);
  const boat = tracks['100'];
  let dw: DerivedWind;
  beforeAll(() => {
    dw = wd.estimateWind(tracks, scene.gunTs, { className: 'Dragon' })!;
  });

  it('answers from the resident wind and from a copy of it', () => {
    const copy = JSON.parse(JSON.stringify(dw)) as DerivedWind;
    const at = boat.waypoints[400];
    for (const w of [dw, copy]) {
      expect(wd.twdAt(w, 600)).toBeCloseTo(wd.twdAt(dw, 600)!, 9);
      expect(wd.localWindAt(w, at.lat, at.lon, at.ts)).toEqual(wd.localWindAt(dw, at.lat, at.lon, at.ts));
    }
    const local = wd.localWindAt(dw, at.lat, at.lon, at.ts)!;
    expect(Math.abs(wd.angleDiff(local.twd, twdAtTime(scene, at.ts)))).toBeLessThan(3);
    expect(wd.localWindAt(dw, null, at.lon, at.ts)).toBeNull();
    expect(wd.localWindAt({ ok: false, tacks: 0, gybes: 0 }, at.lat, at.lon, at.ts)).toBeNull();
  });

  it('gives a boat its wind angle and tack, and tells a settled course', () => {
    const at = boat.waypoints[30];
    const w = wd.boatWindAt(dw, boat, at.ts, scene.gunTs);
    expect(w.cog).toBe(at.cog);
    expect(w.twa).toBe(wd.twaFromCog(at.cog, w.twd));
    expect(w.tack).toBe(w.twa! > 0 ? 'starboard' : 'port');
    expect(wd.courseSettled(boat, at.ts)).toMatchObject({ settled: true, n: 21 });
    expect(wd.courseSettled(boat, null)).toBeNull();
    expect(wd.boatWindAt(null, boat, at.ts, scene.gunTs)).toMatchObject({ twd: null, cog: at.cog, twa: null, tack: null });
  });

  it('interpolates the short way round and names tacks', () => {
    expect(wd.angleDiff(10, 350)).toBe(20);
    expect(wd.angleDiff(350, 10)).toBe(-20);
    expect(Math.abs(wd.angleDiff(wd.circMean([350, 10])!, 0))).toBeLessThan(1e-9);
    expect(wd.circMean([])).toBeNull();
    const series = { ok: true, tacks: 0, gybes: 0, twd: 0, series: [
      { tSec: 0, twdTacks: 350, twsKn: 10, twsTrusted: false }, { tSec: 120, twsKn: null, twsTrusted: false },
      { tSec: 240, twdTacks: 10, twsKn: 12, twsTrusted: false }] } as DerivedWind;
    expect(Math.abs(wd.angleDiff(wd.twdAt(series, 120)!, 0))).toBeLessThan(1e-9);
    expect(wd.twsAt(series, 60)).toBe(10.5);
    expect(wd.shiftAt(series, 0)).toBe(-10);
    expect(wd.tackFromTwa(0)).toBe('port');
    expect(wd.tackFromTwa(null)).toBeNull();
  });
});
