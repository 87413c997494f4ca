import { describe, expect, it } from 'vitest';
import type { BoatTrack, TrackTable, Waypoint } from '../core/race-records';
import { columnsFromWaypoints, waypointView } from '../core/track-columns';
import { distanceMeters } from '../core/geo';
import { track as boatTrack } from '../playback/test-harness';
import {
  cumulativeFixes,
  finishCrossingTs,
  finishCutFromTracks,
  tailFixes,
  tailLine,
  tailPoints,
  thinPoints,
  trailsDue,
  type FinishCut,
} from './trails';

const T0 = 1_760_000_000_000;

const track = (waypoints: Waypoint[], over: Partial<BoatTrack> = {}): BoatTrack => boatTrack('DEN 1', waypoints, over);
const finishMark = (sail: string, lat: number, lon: number, role = ''): BoatTrack =>
  track([{ ts: T0, lat, lon }], { sailNum: sail, isMark: true, semanticRole: role });

/** A boat that sails north from 55.90 to 55.92 and back south to 55.90, a fix every second, all of it on leg 1. */
function upAndDown(): Waypoint[] {
  const out: Waypoint[] = [];
  for (let k = 0; k <= 400; k++) {
    const f = k <= 200 ? k / 200 : (400 - k) / 200;
    out.push({ ts: T0 + k * 1000, lat: 55.9 + 0.02 * f, lon: 12.55, leg: 1 });
  }
  return out;
}

describe('thinPoints', () => {
  const line = (n: number, stepM: number) =>
    Array.from({ length: n }, (_, k) => ({ lat: 55.9 + (k * stepM) / 111195, lon: 12.55 }));

  it('keeps up to the limit as it is', () => {
    const pts = line(800, 0.5);
    expect(thinPoints(pts, 800)).toEqual(pts);
  });

  it('beyond the limit keeps the first, every point 2 m on from the last kept, and the last', () => {
    const pts = line(801, 0.51); // every fourth point is 2.04 m on
    const thin = thinPoints(pts, 800);
    expect(thin[0]).toBe(pts[0]);
    expect(thin.at(-1)).toBe(pts[800]);
    for (let i = 1; i < thin.length - 1; i++) {
      expect(distanceMeters(thin[i - 1].lat, thin[i - 1].lon, thin[i].lat, thin[i].lon)).toBeGreaterThanOrEqual(2);
    }
    expect(thin.length).toBeGreaterThan(195);
    expect(thin.length).toBeLessThan(205);
  });
});

describe('tailFixes', () => {
  // A fix every 30 s with two at 90 s; the window is the 90 s up to the playhead (or the finish), both ends included.
  const at = [0, 30, 60, 90, 90, 120, 150, 180].map((s) => T0 + s * 1000);
  const secs = (ws: Waypoint[]) => ws.map((w) => (w.ts - T0) / 1000);
  it.each<[string, number, number | undefined, number[]]>([
    ['ends at the playhead', 150, undefined, [60, 90, 90, 120, 150]],
    ['takes both fixes of a shared time at the window start', 180, undefined, [90, 90, 120, 150, 180]],
    ['stops at the finish', 175, 120, [30, 60, 90, 90, 120]],
    ['is empty before the first fix', -1, undefined, []],
    ['keeps the last 90 s after the last fix', 250, undefined, [180]],
  ])('%s', (_name, playheadS, finishS, want) => {
    const t = track(at.map((ts) => ({ ts, lat: 55.9, lon: 12.55 })), finishS === undefined ? {} : { finishTs: T0 + finishS * 1000 });
    expect(secs(tailFixes(t, T0 + playheadS * 1000))).toEqual(want);
    // Out of time order (as a hand-made list may be), the same fixes in their list order.
    const shuffled = track([...t.waypoints].reverse(), { finishTs: t.finishTs });
    expect(secs(tailFixes(shuffled, T0 + playheadS * 1000))).toEqual([...want].reverse());
  });
});

describe('tailPoints', () => {
  // A built track: its fixes as columns behind the record view, the times given in seconds from T0.
  const form = { stage: new Int32Array(0), stages: [], hasStatus: false, withLeg: true, positionsOnly: false };
  const built = (secs: number[], over: Partial<BoatTrack> = {}) => {
    const fixes = secs.map((s, k) => ({ ts: T0 + s * 1000, lat: 55.9 + k * 1e-4, lon: k === 2 ? NaN : 12.55, cog: 5, sog: 4, leg: 1 }));
    return track(waypointView(columnsFromWaypoints(fixes), form), over);
  };
  const asPoints = (ws: readonly { ts?: number; lat: number; lon: number }[]) => ws.map((w) => ({ ts: w.ts, lat: w.lat, lon: w.lon }));
  const inOrder = [0, 30, 60, 90, 90, 120, 150, 180];

  it.each<[string, number[], number, number | undefined]>([
    ['ends at the playhead', inOrder, 150, undefined],
    ['takes both fixes of a shared time at the window start', inOrder, 180, undefined],
    ['stops at the finish', inOrder, 175, 120],
    ['is empty before the first fix', inOrder, -1, undefined],
    ['keeps the last 90 s after the last fix', inOrder, 250, undefined],
    ['out of time order: the fixes in their list order', [...inOrder].reverse(), 150, undefined],
  ])('%s: the time and position of every fix the records give', (_name, secs, playheadS, finishS) => {
    const t = built(secs, finishS === undefined ? {} : { finishTs: T0 + finishS * 1000 });
    const want = asPoints(tailFixes(t, T0 + playheadS * 1000));
    expect(asPoints(tailPoints(t, T0 + playheadS * 1000))).toEqual(want);
    // Written to, the view is a plain list of records; its tail is read from them.
    t.waypoints[0] = { ...t.waypoints[0] };
    expect(asPoints(tailPoints(t, T0 + playheadS * 1000))).toEqual(want);
  });

  it.each<[string, number, number, number]>([
    ['a short window: every fix in range', 10, 50, 400],
    ['a long one: thinned as the records would be', 2000, 350, 5],
    ['a long one over the gap', 200, 60, 5],
  ])('%s, in one pass over the columns', (_name, n, playheadS, limit) => {
    // A fix a second drifting north 0.4 m a second, with a gap in the positions and one outside the world.
    const fixes = Array.from({ length: n }, (_, k) => ({
      ts: T0 + k * 1000, lat: k === 7 ? 95 : 55.9 + (k * 0.4) / 111195, lon: k === 9 ? NaN : 12.55, sog: 4, leg: 1,
    }));
    const t = track(waypointView(columnsFromWaypoints(fixes), form));
    const records = tailFixes(t, T0 + playheadS * 1000).filter((w) => Math.abs(w.lat) <= 90 && Math.abs(w.lon) <= 180);
    const got = tailLine(t, T0 + playheadS * 1000, limit)!;
    expect(got.valid).toBe(records.length);
    expect(got.line).toEqual(thinPoints(records, limit).map((w) => [w.lon, w.lat]));
  });

  it.each<[string, number, number, number]>([
    ['sailing east-north-east', 55.9, 12.55, 68],
    ['sailing south-west near a pole', 84.5, 12.55, 225],
    ['sailing west over the date line', -41.2, -179.9995, 270],
  ])('thins as the records would %s, steps close to the least', (_name, lat0, lon0, headingDeg) => {
    // 10 Hz fixes 0.18-0.22 m apart (a boat at 4 kn), so that many fall within a hair of the 2 m step.
    const metres = (k: number) => k * 0.2 + 0.02 * Math.sin(k);
    const rad = (headingDeg * Math.PI) / 180;
    const fixes = Array.from({ length: 1500 }, (_, k) => {
      let lon = lon0 + (metres(k) * Math.sin(rad)) / (111195 * Math.cos((lat0 * Math.PI) / 180));
      if (lon < -180) lon += 360;
      return { ts: T0 + k * 100, lat: lat0 + (metres(k) * Math.cos(rad)) / 111195, lon, sog: 4, leg: 1 };
    });
    const t = track(waypointView(columnsFromWaypoints(fixes), form));
    const playhead = T0 + 149900;
    const got = tailLine(t, playhead, 800)!;
    expect(got.line).toEqual(thinPoints(tailFixes(t, playhead), 800).map((w) => [w.lon, w.lat]));
    expect(got.line.length).toBeGreaterThan(80);
  });

  it('thins as the records would on every rebuild while the window moves on, back and over a gap', () => {
    // 10 Hz fixes of a boat at 4 kn with a speed change, a stop and a gap in the positions: each rebuild takes up
    // the chain an earlier one left.
    const metres = (k: number) => (k < 3000 ? k * 0.2 : k < 4000 ? 600 : 600 + (k - 4000) * 0.35);
    const fixes = Array.from({ length: 6000 }, (_, k) => ({
      ts: T0 + k * 100, lat: 55.9 + (metres(k) * Math.cos(1.2)) / 111195, lon: k >= 4500 && k < 4520 ? NaN : 12.55 + (metres(k) * Math.sin(1.2)) / 62500,
      sog: 4, leg: 1,
    }));
    const t = track(waypointView(columnsFromWaypoints(fixes), form));
    const playheads = [150, 152.8, 155.6, 158.4, 300, 302.8, 250, 390, 392.8, 455, 457.8, 460.6, 599.9].map((s) => T0 + s * 1000);
    for (const playhead of playheads) {
      const got = tailLine(t, playhead, 800)!;
      expect(got.line, String(playhead - T0)).toEqual(thinPoints(tailFixes(t, playhead).filter((w) => Number.isFinite(w.lon)), 800).map((w) => [w.lon, w.lat]));
    }
  });

  it('draws nothing from the columns of fixes out of time order or never built', () => {
    expect(tailLine(built([...inOrder].reverse()), T0 + 150000, 800)).toBeNull();
    expect(tailLine(track([{ ts: T0, lat: 55.9, lon: 12.55 }]), T0, 800)).toBeNull();
  });

  it('a fix list that was never built gives its records as they are', () => {
    const t = track(inOrder.map((s) => ({ ts: T0 + s * 1000, lat: 55.9, lon: 12.55, sog: 3 })));
    expect(tailPoints(t, T0 + 150000)).toEqual(tailFixes(t, T0 + 150000));
  });
});

describe('trailsDue', () => {
  it.each([
    ['paused', false, 1000, 1001, true],
    ['first drawing', true, null, 5, true],
    ['playing, 139 ms later', true, 1000, 1139, false],
    ['playing, 140 ms later', true, 1000, 1140, true],
  ])('%s', (_name, playing, last, now, want) => {
    expect(trailsDue(playing as boolean, last as number | null, now as number, 140)).toBe(want);
  });
});

describe('finish cut of cumulative trails', () => {
  it('finds the finish marks by role or label, each at its first fix', () => {
    const tracks: TrackTable = {
      '1': finishMark('Finish A', 55.91, 12.54),
      '2': finishMark('F', 55.91, 12.56, 'finish_b'),
      '3': finishMark('Top', 55.95, 12.55, 'top'),
    };
    expect(finishCutFromTracks(tracks)).toEqual({ kind: 'line', a: { lat: 55.91, lon: 12.54 }, b: { lat: 55.91, lon: 12.56 } });
    expect(finishCutFromTracks({ '1': finishMark('Finish', 55.91, 12.54) })).toEqual({ kind: 'latitude', lat: 55.91 });
    expect(finishCutFromTracks({ '3': finishMark('Top', 55.95, 12.55, 'top') })).toBeNull();
  });

  // The boat spends most of its race on the course side of the finish; the cut is its last crossing out of it.
  it.each<[string, FinishCut, number]>([
    ['a leeward finish approached from the north', { kind: 'line', a: { lat: 55.90505, lon: 12.54 }, b: { lat: 55.90505, lon: 12.56 } }, T0 + 350_000],
    ['a windward finish approached from the south', { kind: 'line', a: { lat: 55.91505, lon: 12.56 }, b: { lat: 55.91505, lon: 12.54 } }, T0 + 151_000],
    ['a windward finish given by its latitude', { kind: 'latitude', lat: 55.91505 }, T0 + 151_000],
  ])('cuts %s at the crossing from the course side', (_name, cut, want) => {
    expect(finishCrossingTs(upAndDown(), cut)).toBe(want);
  });

  it('gives the whole race without a finish time, a crossing or finish marks, and stops at the finish time', () => {
    const wps = upAndDown();
    wps[0] = { ...wps[0], leg: 0 };
    expect(cumulativeFixes(track(wps), null)).toHaveLength(400);
    const finished = track(upAndDown(), { finishTs: T0 + 100_000 });
    expect(cumulativeFixes(finished, { kind: 'latitude', lat: 55.915 }).at(-1)!.ts).toBe(T0 + 100_000);
    const windward = track(upAndDown());
    expect(cumulativeFixes(windward, { kind: 'latitude', lat: 55.91505 }).at(-1)!.ts).toBe(T0 + 151_000);
  });
});
