// Which fixes of a boat's track make its trail, and how long lines are thinned before they go to the map.
import type { BoatTrack, TrackTable, Waypoint } from '../core/race-records';
import { viewSource, type TrackColumns } from '../core/track-columns';
import { EARTH_RADIUS_M, distanceMeters, isInRangeLatLon, toRad, type LatLon } from '../core/geo';

/** How far back a "tail" trail reaches from its end (ms). */
export const TAIL_WINDOW_MS = 90000;
/** Competitors' trails up to this many points are drawn as they are. */
export const TRAIL_THIN_ABOVE = 800;
/** Other lines (committee boats, short histories) up to this many points are drawn as they are. */
export const OTHER_LINE_THIN_ABOVE = 2000;
/** Thinning keeps points at least this far from the last kept one (m). */
export const THIN_MIN_STEP_M = 2;

export interface TimedPoint {
  lat: number;
  lon: number;
  ts?: number;
}

/**
 * Up to `limit` points stay as they are; beyond, the first point, every point at least 2 m from the last kept one,
 * and the last point.
 */
export function thinPoints<T extends TimedPoint>(points: readonly T[], limit: number): T[] {
  if (points.length <= limit) return points.slice();
  const out: T[] = [points[0]];
  let last = points[0];
  for (let i = 1; i < points.length - 1; i++) {
    const p = points[i];
    if (distanceMeters(last.lat, last.lon, p.lat, p.lon) >= THIN_MIN_STEP_M) {
      out.push(p);
      last = p;
    }
  }
  out.push(points[points.length - 1]);
  return out;
}

// Whether a fix list is in time order with finite times (a built race's tracks are), checked once per list and length.
const timeOrdered = new WeakMap<readonly Waypoint[], { length: number; ordered: boolean }>();

function inTimeOrder(ws: readonly Waypoint[]): boolean {
  const held = timeOrdered.get(ws);
  if (held && held.length === ws.length) return held.ordered;
  let ordered = true;
  for (let i = 0; i < ws.length && ordered; i++) {
    const t = ws[i].ts;
    ordered = typeof t === 'number' && Number.isFinite(t) && (i === 0 || t >= ws[i - 1].ts);
  }
  timeOrdered.set(ws, { length: ws.length, ordered });
  return ordered;
}

/** The fixes of a "tail" trail: the 90 s before the earlier of the finish and the playhead, that end included. */
export function tailFixes(track: BoatTrack, playhead: number): Waypoint[] {
  const finish = typeof track.finishTs === 'number' && track.finishTs > 0 ? track.finishTs : Infinity;
  const end = Math.min(finish, playhead);
  const from = end - TAIL_WINDOW_MS;
  const out: Waypoint[] = [];
  const ws = track.waypoints;
  if (!inTimeOrder(ws)) {
    for (const w of ws) {
      if (typeof w.ts === 'number' && w.ts >= from && w.ts <= end) out.push(w);
    }
    return out;
  }
  // Fixes in time order: the window is found by bisection instead of walking an hour of 10 Hz fixes per trail.
  let lo = 0;
  let hi = ws.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (ws[mid].ts < from) lo = mid + 1;
    else hi = mid;
  }
  for (let i = lo; i < ws.length && ws[i].ts <= end; i++) out.push(ws[i]);
  return out;
}

// Whether a time column is finite and ascending, checked once per column (a view's columns do not change).
const columnOrdered = new WeakMap<Float64Array, boolean>();

function columnInTimeOrder(ts: Float64Array): boolean {
  let ordered = columnOrdered.get(ts);
  if (ordered === undefined) {
    ordered = true;
    for (let i = 0; i < ts.length && ordered; i++) ordered = Number.isFinite(ts[i]) && (i === 0 || ts[i] >= ts[i - 1]);
    columnOrdered.set(ts, ordered);
  }
  return ordered;
}

/** The built columns of a track whose fixes are in time order, else null (its records are read then). */
function orderedColumns(track: BoatTrack): TrackColumns | null {
  const src = viewSource(track.waypoints);
  return src && columnInTimeOrder(src.cols.ts) ? src.cols : null;
}

/** The fixes of `tailFixes` as the range [lo, hi) of the columns, found by bisection. */
function tailRange(cols: TrackColumns, track: BoatTrack, playhead: number): [number, number] {
  const finish = typeof track.finishTs === 'number' && track.finishTs > 0 ? track.finishTs : Infinity;
  const end = Math.min(finish, playhead);
  const from = end - TAIL_WINDOW_MS;
  const { ts, n } = cols;
  let lo = 0;
  let hi = n;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (ts[mid] < from) lo = mid + 1;
    else hi = mid;
  }
  hi = lo;
  while (hi < n && ts[hi] <= end) hi++;
  return [lo, hi];
}

/**
 * The fixes of `tailFixes` as the time and position a trail draws. Built fixes are read from their columns: a
 * record per fix of the window on every drawing costs more than the rest of the trail.
 */
export function tailPoints(track: BoatTrack, playhead: number): TimedPoint[] {
  const cols = orderedColumns(track);
  if (!cols) return tailFixes(track, playhead);
  const [lo, hi] = tailRange(cols, track, playhead);
  const out: TimedPoint[] = [];
  for (let i = lo; i < hi; i++) out.push({ ts: cols.ts[i], lat: cols.lat[i], lon: cols.lon[i] });
  return out;
}

// Whether a fix is at least THIN_MIN_STEP_M from the kept one, as distanceMeters says. Between fixes a few metres
// apart, away from the poles and the date line, the flat distance is within 0.1 % of the great circle's, so only
// one within 1 % of the step needs the great circle: a trail's hundreds of fixes per drawing are mostly decided
// without it.
const FLAT_LAT_LIMIT_DEG = 80;
const FLAT_SPAN_DEG = 1e-3;
const FLAT_MARGIN = 0.01;

function stepAtLeast(keptLat: number, keptLon: number, keptCos: number, lat: number, lon: number): boolean {
  const dLat = lat - keptLat;
  const dLon = lon - keptLon;
  if (Math.abs(keptLat) <= FLAT_LAT_LIMIT_DEG && Math.abs(lat) <= FLAT_LAT_LIMIT_DEG &&
    Math.abs(dLat) < FLAT_SPAN_DEG && Math.abs(dLon) < FLAT_SPAN_DEG) {
    const y = toRad(dLat);
    const x = toRad(dLon) * keptCos;
    const flat = EARTH_RADIUS_M * Math.sqrt(x * x + y * y);
    if (flat < THIN_MIN_STEP_M * (1 - FLAT_MARGIN)) return false;
    if (flat > THIN_MIN_STEP_M * (1 + FLAT_MARGIN)) return true;
  }
  return distanceMeters(keptLat, keptLon, lat, lon) >= THIN_MIN_STEP_M;
}

/**
 * For each fix of a built track, the fix that thinning keeps next after it, found the first time it is asked for: a
 * tail trail follows the chain from its first fix instead of measuring every fix of its window again on each
 * rebuild, and its window moves on by a few fixes between rebuilds. An entry j + 1 says fix j comes next; -(m + 1)
 * says no fix before m is far enough, the search going on from m; 0 is not asked yet.
 */
const nextKept = new WeakMap<TrackColumns, Int32Array>();

function keptChain(cols: TrackColumns): Int32Array {
  let chain = nextKept.get(cols);
  if (!chain || chain.length !== cols.n) {
    chain = new Int32Array(cols.n);
    nextKept.set(cols, chain);
  }
  return chain;
}

/** The fix thinning keeps after fix `i` among those before `last`, or -1 when none is far enough. */
function keptAfter(cols: TrackColumns, chain: Int32Array, i: number, last: number): number {
  const held = chain[i];
  if (held > 0) return held - 1 < last ? held - 1 : -1;
  const from = held < 0 ? -held - 1 : i + 1;
  if (from >= last) return -1;
  const { lat, lon } = cols;
  const keptLat = lat[i];
  const keptLon = lon[i];
  const keptCos = Math.cos(toRad(keptLat));
  for (let j = from; j < last; j++) {
    if (!isInRangeLatLon(lat[j], lon[j])) continue;
    if (stepAtLeast(keptLat, keptLon, keptCos, lat[j], lon[j])) {
      chain[i] = j + 1;
      return j;
    }
  }
  chain[i] = -(last + 1);
  return -1;
}

/**
 * A built track's "tail" trail as drawn, from its columns: of the window's fixes with a position in range, the
 * [lon, lat] of those `thinPoints` keeps, and how many there were. Null when the fixes are no built list in time
 * order.
 */
export function tailLine(track: BoatTrack, playhead: number, limit: number): { valid: number; line: [number, number][] } | null {
  const cols = orderedColumns(track);
  if (!cols) return null;
  const [lo, hi] = tailRange(cols, track, playhead);
  const { lat, lon } = cols;
  let valid = 0;
  let first = -1;
  let last = -1;
  for (let i = lo; i < hi; i++) {
    if (!isInRangeLatLon(lat[i], lon[i])) continue;
    valid++;
    if (first < 0) first = i;
    last = i;
  }
  const line: [number, number][] = [];
  if (valid <= limit) {
    for (let i = lo; i < hi; i++) if (isInRangeLatLon(lat[i], lon[i])) line.push([lon[i], lat[i]]);
    return { valid, line };
  }
  const chain = keptChain(cols);
  for (let i = first; i >= 0; i = keptAfter(cols, chain, i, last)) line.push([lon[i], lat[i]]);
  line.push([lon[last], lat[last]]);
  return { valid, line };
}

/** A finish line for cutting trails: two ends, or, with one mark only, the parallel of its latitude. */
export type FinishCut = { kind: 'line'; a: LatLon; b: LatLon } | { kind: 'latitude'; lat: number };

const finiteLatLon = (w: Waypoint | undefined): w is Waypoint =>
  !!w && Number.isFinite(w.lat) && Number.isFinite(w.lon);

/**
 * The finish as the mark tracks give it: tracks with the role "finish_a" or "finish_b" or a label containing
 * "Finish", each at its first fix. Two or more give the line between the first two; one gives its latitude.
 */
export function finishCutFromTracks(tracks: TrackTable | null | undefined): FinishCut | null {
  if (!tracks) return null;
  const ends: LatLon[] = [];
  for (const id of Object.keys(tracks)) {
    const t = tracks[id];
    if (!t || !t.isMark) continue;
    const isFinish =
      t.semanticRole === 'finish_a' || t.semanticRole === 'finish_b' || String(t.sailNum ?? '').includes('Finish');
    if (!isFinish) continue;
    const first = t.waypoints?.[0];
    if (finiteLatLon(first)) ends.push({ lat: first.lat, lon: first.lon });
  }
  if (ends.length === 0) return null;
  if (ends.length === 1) return { kind: 'latitude', lat: ends[0].lat };
  return { kind: 'line', a: ends[0], b: ends[1] };
}

function sideOf(cut: FinishCut, w: Waypoint): number {
  if (cut.kind === 'latitude') return Math.sign(w.lat - cut.lat);
  const { a, b } = cut;
  return Math.sign((b.lon - a.lon) * (w.lat - a.lat) - (b.lat - a.lat) * (w.lon - a.lon));
}

/**
 * Time of the boat's last crossing of the finish from the course side, or null. The course side is the side on which
 * most of the race's fixes lie, so a finish approached from any direction (a windward finish too) cuts correctly.
 */
export function finishCrossingTs(race: readonly Waypoint[], cut: FinishCut): number | null {
  let balance = 0;
  const sides = new Int8Array(race.length);
  for (let i = 0; i < race.length; i++) {
    sides[i] = sideOf(cut, race[i]);
    balance += sides[i];
  }
  const courseSide = Math.sign(balance);
  if (courseSide === 0) return null;
  for (let i = race.length - 1; i >= 1; i--) {
    if (sides[i - 1] === courseSide && sides[i] !== courseSide) return race[i].ts;
  }
  return null;
}

// Cumulative trails do not depend on the playhead: one per track until its fixes, finish or finish line change.
const cumulativeCache = new WeakMap<BoatTrack, { waypoints: Waypoint[]; finishTs: unknown; cutKey: string; fixes: Waypoint[] }>();

/**
 * The fixes of a "cumulative" trail: the boat's whole race (fixes with a time and a leg of at least 1) up to its
 * finish time; without one, up to its last crossing of the finish; without that, to its last fix.
 */
export function cumulativeFixes(track: BoatTrack, cut: FinishCut | null): Waypoint[] {
  const cutKey = cut ? JSON.stringify(cut) : '';
  const held = cumulativeCache.get(track);
  if (held && held.waypoints === track.waypoints && held.finishTs === track.finishTs && held.cutKey === cutKey) {
    return held.fixes;
  }
  const race = track.waypoints.filter((w) => typeof w.ts === 'number' && !Number.isNaN(w.ts) && (w.leg ?? 0) >= 1);
  let end: number | null = typeof track.finishTs === 'number' && track.finishTs > 0 ? track.finishTs : null;
  if (end === null && cut) end = finishCrossingTs(race, cut);
  const fixes = end === null ? race : race.filter((w) => w.ts <= end!);
  cumulativeCache.set(track, { waypoints: track.waypoints, finishTs: track.finishTs, cutKey, fixes });
  return fixes;
}

/** Trails and wakes are rebuilt while paused, on the first drawing, and then at most every `throttleMs` while playing. */
export function trailsDue(isPlaying: boolean | undefined, lastRebuildMs: number | null, nowMs: number, throttleMs: number): boolean {
  return !isPlaying || lastRebuildMs === null || nowMs - lastRebuildMs >= throttleMs;
}
