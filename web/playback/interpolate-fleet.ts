// The fleet at the playhead: every device placed (hand placement, frozen course, finish), its leg, target, distance
// to it, VMC, progress along the course, smoothed heading and wake, and the distance behind the leader. Runs on
// every clock tick, so each track's fix index is carried between ticks and moved by single steps.
import { AppConstants } from '../core/constants';
import {
  angleDiff,
  bearingDeg,
  crossTrackMeters,
  distanceMeters,
  distanceToSegmentMeters,
  isFixPosition,
  isPosition,
  positionOf,
  type LatLon,
} from '../core/geo';
import { partnerRightEnd } from '../course/gate-ends';
import {
  createKeyedMap,
  ownEntry,
  type BoatTrack,
  type Fleet,
  type FleetEntry,
  type TrackTable,
  type WakePoint,
  type Waypoint,
} from '../core/race-records';
import { fillFixRecord, trackColumns, viewSource } from '../core/track-columns';
import type { PositionMap } from './waypoint-lookup';

/** Course lengths used for progress when a reference position is missing (metres). */
export const FALLBACK_FIRST_BEAT_M = 3200;
export const FALLBACK_OFFSET_LEG_M = 80;
/** Within this of the target a boat counts as near its mark: finer wake, quicker heading (metres). */
export const NEAR_MARK_M = 90;
/** A heading change that counts as turning (degrees). */
export const TURN_DEG = 12;
/** Wake spacing near a mark or while turning, and otherwise (metres). */
export const WAKE_SPACING_FINE_M = 1.2;
export const WAKE_SPACING_M = 5;
/** A move shorter than this is no direction of travel (metres). */
export const MIN_MOVE_M = 0.5;
/** At most this far moved, the heading follows slowly (metres). */
export const SLOW_MOVE_M = 1;
/** Early leg advance at the offset and gates: farther than this from the mark (metres). */
export const LEG_ADVANCE_M = 20;
/** `hasData` holds this long before the first and after the last fix (ms). */
export const HAS_DATA_MARGIN_MS = 3600000;

export interface InterpolationInput {
  tracks: TrackTable;
  /** The published fleet; its entries are updated in place. */
  fleet: Fleet | null | undefined;
  ts: number;
  gunTs: number | null | undefined;
  /** Position of a device at a time with hand placements and frozen positions applied. */
  positionAt: (deviceId: string, ts: number) => LatLon | null;
  overrides: PositionMap | null | undefined;
  frozen: PositionMap | null | undefined;
  leftGateSn: string | null;
  rightGateSn: string | null;
  /** The course store's start line of the race, when it has one. */
  startLine: { rc?: LatLon | null; pin?: LatLon | null } | null | undefined;
  frozenFin1: LatLon | null | undefined;
  frozenFin2: LatLon | null | undefined;
  /** Start the headings and wakes again (after a seek). */
  force: boolean;
}

/** Reference positions at the playhead and the course lengths between them. */
export interface CourseReferences {
  rc: LatLon | null;
  pin: LatLon | null;
  top: LatLon | null;
  offset: LatLon | null;
  top2: LatLon | null;
  offset2: LatLon | null;
  leftGate: LatLon | null;
  rightGate: LatLon | null;
  startMid: LatLon | null;
  gateMid: LatLon | null;
  firstBeat: number;
  offsetLeg: number;
  run: number;
  secondBeat: number;
  secondOffsetLeg: number;
  finalLeg: number;
}

const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const dist = (a: LatLon, b: LatLon): number => distanceMeters(a.lat, a.lon, b.lat, b.lon);
const bearing = (a: LatLon, b: LatLon): number => bearingDeg(a.lat, a.lon, b.lat, b.lon);
const mid = (a: LatLon, b: LatLon): LatLon => ({ lat: (a.lat + b.lat) / 2, lon: (a.lon + b.lon) / 2 });
/** Signed turn from a to b in (-180, 180]. */
const absDiff = (a: number, b: number): number => Math.abs(angleDiff(b, a));
const mod360 = (x: number): number => ((x % 360) + 360) % 360;

type RefKind = 'rc' | 'pin' | 'top2' | 'offset2' | 'top' | 'offset' | 'leftGate' | 'rightGate';

/** Which course reference a track stands for; the first rule that matches decides. */
export function referenceKind(t: BoatTrack): RefKind | null {
  const role = t.semanticRole;
  const label = t.sailNum ?? '';
  if (role === 'rc' || role === 'coach' || label === 'Race Committee' || label.includes('Committee')) return 'rc';
  if (role === 'pin' || label === 'Pin end' || label === 'Pin Mark' || label === 'Pin') return 'pin';
  if (role === 'top2') return 'top2';
  if (role === 'offset2') return 'offset2';
  if (role === 'top' || label === 'Top Mark' || (label.includes('Top') && !label.includes('Offset'))) return 'top';
  if (role === 'offset' || label.includes('Offset')) return 'offset';
  if (role === 'left_gate' || label.includes('Left Gate') || (t.isMark && label.includes('Left'))) return 'leftGate';
  if (role === 'right_gate' || label.includes('Right Gate') || (t.isMark && label.includes('Right'))) return 'rightGate';
  return null;
}

export function courseReferences(inp: InterpolationInput): CourseReferences {
  const found: Record<RefKind, LatLon | null> = {
    rc: null,
    pin: null,
    top2: null,
    offset2: null,
    top: null,
    offset: null,
    leftGate: null,
    rightGate: null,
  };
  type End = { label: string; p: LatLon };
  let left: End | undefined;
  const rights: End[] = [];
  for (const id in inp.tracks) {
    const t = inp.tracks[id];
    if (t.semanticRole === 'ignored') continue;
    const kind = referenceKind(t);
    if (!kind) continue;
    // Later tracks replace earlier ones; the right gate end is the left end's partner where the gates are numbered.
    const p = inp.positionAt(id, inp.ts);
    if (!p) continue;
    found[kind] = p;
    if (kind === 'leftGate') left = { label: t.sailNum ?? '', p };
    if (kind === 'rightGate') rights.push({ label: t.sailNum ?? '', p });
  }
  const right = partnerRightEnd(left, rights, (e) => e.label, 'last');
  if (right) found.rightGate = right.p;
  if (!found.leftGate && inp.leftGateSn) found.leftGate = inp.positionAt(inp.leftGateSn, inp.ts);
  if (!found.rightGate && inp.rightGateSn) found.rightGate = inp.positionAt(inp.rightGateSn, inp.ts);
  const sl = inp.startLine;
  if (isPosition(sl?.rc)) found.rc = sl.rc;
  if (isPosition(sl?.pin)) found.pin = sl.pin;

  const startMid = found.rc && found.pin ? mid(found.rc, found.pin) : null;
  const gateMid = found.leftGate && found.rightGate ? mid(found.leftGate, found.rightGate) : null;
  const firstBeat = startMid && found.top ? dist(startMid, found.top) : FALLBACK_FIRST_BEAT_M;
  const offsetLeg = found.top && found.offset ? dist(found.top, found.offset) : FALLBACK_OFFSET_LEG_M;
  const bottom = gateMid ?? startMid;
  const run = found.offset && bottom ? dist(found.offset, bottom) : firstBeat;
  const secondBeat = bottom && found.top ? dist(bottom, found.top) : firstBeat;
  const finalLeg = found.offset && startMid ? dist(found.offset, startMid) : firstBeat;
  return { ...found, startMid, gateMid, firstBeat, offsetLeg, run, secondBeat, secondOffsetLeg: offsetLeg, finalLeg };
}

/** Steps the carried index takes one fix at a time before it bisects instead (a seek, a jump after a pause). */
export const MAX_SINGLE_STEPS = 16;

// Whether a time column ascends (a built race's tracks do), checked once per column.
const ascending = new WeakMap<Float64Array, boolean>();

function isAscending(ts: Float64Array): boolean {
  let held = ascending.get(ts);
  if (held === undefined) {
    held = true;
    for (let i = 1; i < ts.length && held; i++) held = ts[i] >= ts[i - 1];
    ascending.set(ts, held);
  }
  return held;
}

/** Moves the carried fix index to the fix at or before ts (the first fix when ts is before it). */
export function stepFixIndex(track: BoatTrack, ts: number): number {
  const n = track.waypoints.length;
  const times = trackColumns(track).ts;
  let i = track.currentWpIdx;
  if (!(i >= 0)) i = 0;
  if (i > n - 1) i = n - 1;
  let steps = 0;
  while (i + 1 < n && times[i + 1] <= ts && ++steps <= MAX_SINGLE_STEPS) i++;
  while (i > 0 && times[i] > ts && ++steps <= MAX_SINGLE_STEPS) i--;
  if (steps > MAX_SINGLE_STEPS) {
    if (isAscending(times)) {
      // The last fix at or before ts, where the single steps would have stopped too.
      let lo = 0;
      let hi = n - 1;
      while (lo < hi) {
        const mid = (lo + hi + 1) >> 1;
        if (times[mid] <= ts) lo = mid;
        else hi = mid - 1;
      }
      i = lo;
    } else {
      while (i + 1 < n && times[i + 1] <= ts) i++;
      while (i > 0 && times[i] > ts) i--;
    }
  }
  track.currentWpIdx = i;
  return i;
}

type ViewSource = ReturnType<typeof viewSource>;

// The fix at the playhead and the one after it, read from a view's columns into two records kept for the purpose:
// a record made per track on every tick was most of what placing the fleet allocated. They are only read within
// one placing, never kept.
const atFix = blankFix();
const nextFix = blankFix();

function blankFix(): Waypoint {
  return { ts: 0, lat: 0, lon: 0, cog: undefined, sog: undefined, heel: undefined, trim: undefined, state: undefined, leg: undefined };
}

/** Fix i: the fix itself, or for a view the record `w` filled as the view would give it. */
function fixAt(wps: readonly Waypoint[], src: ViewSource, i: number, w: Waypoint): Waypoint {
  return src ? fillFixRecord(src.cols, src.form, i, w) : wps[i];
}

function firstValidFix(wps: readonly Waypoint[]): Waypoint | null {
  for (const w of wps) if (isFixPosition(w)) return w;
  return null;
}

function placed(map: PositionMap | null | undefined, keys: (string | undefined)[]): LatLon | null {
  for (const k of keys) {
    if (!k) continue;
    const p = positionOf(ownEntry(map ?? undefined, k));
    if (p) return p;
  }
  return null;
}

/** Leg at the playhead, moved on early when the next fix is already in a later state and the boat has left. */
function legAtPlayhead(
  t: BoatTrack,
  k: Waypoint,
  next: Waypoint,
  pos: LatLon,
  cog: number,
  ref: CourseReferences,
): number {
  const leg = typeof k.leg === 'number' ? k.leg : 0;
  if (t.isMark || next === k || typeof next.leg !== 'number') return leg;
  const nl = next.leg;
  if (leg === 1 && nl >= 4 && ref.top) {
    if (dist(pos, ref.top) > dist(k, ref.top) || absDiff(cog, bearing(pos, ref.top)) > 90) return nl;
  } else if (leg === 1.5 && nl >= 2 && ref.offset) {
    const d = dist(pos, ref.offset);
    if (d > dist(k, ref.offset) || d > LEG_ADVANCE_M) return nl;
  } else if (leg === 2 && nl >= 3 && (ref.leftGate || ref.rightGate)) {
    const dl = ref.leftGate ? dist(pos, ref.leftGate) : Infinity;
    const dr = ref.rightGate ? dist(pos, ref.rightGate) : Infinity;
    if (Math.min(dl, dr) > LEG_ADVANCE_M) return nl;
  }
  return leg;
}

interface Target {
  name: string;
  dtm: number;
  point: LatLon | null;
}

function targetOf(leg: number, pos: LatLon, ref: CourseReferences, inp: InterpolationInput): Target {
  const line = ref.rc && ref.pin;
  if (leg === 0 && line)
    return { name: 'Start Line', dtm: distanceToSegmentMeters(pos, ref.pin!, ref.rc!), point: ref.startMid };
  if (leg === 1 && ref.top) return { name: 'Top Mark', dtm: dist(pos, ref.top), point: ref.top };
  if (leg === 1.5 && ref.offset) return { name: 'Offset Mark', dtm: dist(pos, ref.offset), point: ref.offset };
  if (leg === 2) {
    const gates = [ref.leftGate, ref.rightGate].filter((g): g is LatLon => !!g);
    if (gates.length) {
      let best = gates[0];
      let bestD = dist(pos, best);
      if (gates.length === 2) {
        const d2 = dist(pos, gates[1]);
        if (d2 < bestD) {
          best = gates[1];
          bestD = d2;
        }
      }
      return { name: 'Gates', dtm: bestD, point: best };
    }
    if (line) return { name: 'Finish Line', dtm: distanceToSegmentMeters(pos, ref.pin!, ref.rc!), point: ref.startMid };
  }
  if (leg === 3) {
    if (ref.top2) return { name: 'Top Mark 2', dtm: dist(pos, ref.top2), point: ref.top2 };
    if (ref.top) return { name: 'Top Mark', dtm: dist(pos, ref.top), point: ref.top };
  }
  if (leg === 3.5) {
    if (ref.offset2) return { name: 'Offset Mark 2', dtm: dist(pos, ref.offset2), point: ref.offset2 };
    if (ref.offset) return { name: 'Offset Mark', dtm: dist(pos, ref.offset), point: ref.offset };
  }
  if (leg === 4) {
    const f1 = inp.frozenFin1;
    const f2 = inp.frozenFin2;
    if (f1 && f2) return { name: 'Finish Line', dtm: distanceToSegmentMeters(pos, f1, f2), point: mid(f1, f2) };
    return { name: 'Finish Line', dtm: 0, point: null };
  }
  if (leg === 5) return { name: 'Finished', dtm: 0, point: null };
  return { name: 'Start', dtm: 0, point: null };
}

function progressAlong(leg: number, dtm: number, r: CourseReferences): number {
  const a = r.firstBeat;
  const b = a + r.offsetLeg;
  const c = b + r.run;
  const d = c + r.secondBeat;
  const e = d + r.secondOffsetLeg;
  if (leg <= 0) return -dtm;
  if (leg === 1) return a - dtm;
  if (leg === 1.5) return a + (r.offsetLeg - dtm);
  if (leg === 2) return b + (r.run - dtm);
  if (leg === 3) return c + (r.secondBeat - dtm);
  if (leg === 3.5) return d + (r.secondOffsetLeg - dtm);
  if (leg === 4 || leg === 5) return e + (r.finalLeg - dtm);
  return 0;
}

const numOr0 = (v: number): number => (Number.isNaN(v) || typeof v !== 'number' ? 0 : v);

// The length of each segment of a wake (index i: from point i - 1 to point i), kept beside it with the wake's ends
// when last measured: a wake grows by one point at its end and is cut at its start, so each segment is measured once
// instead of on every cut. A wake changed by anything else has its lengths measured again.
const wakeSegments = new WeakMap<WakePoint[], { first: WakePoint; last: WakePoint; metres: number[] }>();

function segmentsOf(wake: WakePoint[]): number[] {
  const n = wake.length;
  const held = wakeSegments.get(wake);
  if (held && held.first === wake[0]) {
    const m = held.metres;
    if (m.length === n && held.last === wake[n - 1]) return m;
    if (m.length === n - 1 && held.last === wake[n - 2]) {
      m.push(distanceMeters(wake[n - 2].lat, wake[n - 2].lon, wake[n - 1].lat, wake[n - 1].lon));
      held.last = wake[n - 1];
      return m;
    }
  }
  const metres = [0];
  for (let i = 1; i < n; i++) metres.push(distanceMeters(wake[i - 1].lat, wake[i - 1].lon, wake[i].lat, wake[i].lon));
  wakeSegments.set(wake, { first: wake[0], last: wake[n - 1], metres });
  return metres;
}

/** Cuts the wake to the newest `WAKE_LENGTH_M` (the segment that crosses the length is kept whole). */
function cutWake(wake: WakePoint[]): void {
  const metres = segmentsOf(wake);
  let sum = 0;
  for (let i = wake.length - 1; i > 0; i--) {
    sum += metres[i];
    if (sum > AppConstants.WAKE_LENGTH_M) {
      if (i - 1 > 0) {
        wake.splice(0, i - 1);
        metres.splice(0, i - 1);
        wakeSegments.get(wake)!.first = wake[0];
      }
      return;
    }
  }
}

const validWakePoint = (p: WakePoint): boolean => !!p && finite(p.lat) && finite(p.lon) && finite(p.ts);

// Wakes that hold only valid points: this module's own, grown by valid points only, are not walked again on every
// tick (each point is checked as it is added).
const validWakes = new WeakSet<WakePoint[]>();

function addWakePoint(wake: WakePoint[], p: WakePoint): void {
  wake.push(p);
  if (!validWakePoint(p)) validWakes.delete(wake);
}

/**
 * The key of each device's fleet entry: its label, or, when a device earlier in the table already goes by that label
 * (two boats with one sail number, a boat set as "Top Mark" beside the mark of that name), the label with its device
 * id, so that every device keeps an entry of its own. The label shown stays the entry's `sail`.
 */
export function fleetKeys(tracks: TrackTable): Map<string, string> {
  const keys = new Map<string, string>();
  const taken = new Set<string>();
  for (const id in tracks) {
    const t = tracks[id];
    if (t.semanticRole === 'ignored') continue;
    const label = t.sailNum ?? '';
    const key = taken.has(label) ? `${label} (${id})` : label;
    taken.add(key);
    keys.set(id, key);
  }
  return keys;
}

/**
 * Places the fleet at `inp.ts`. Returns the new fleet map (a shallow copy of the published one, entries updated in
 * place), or null when no entry was written. Tracks get their `currentWpIdx` and `smoothedCog` updated.
 */
export function interpolateFleetAt(inp: InterpolationInput): Fleet | null {
  const ts = inp.ts;
  const fleet: Fleet = Object.assign(createKeyedMap<FleetEntry>(), inp.fleet ?? {});
  const ref = courseReferences(inp);
  let wrote = false;
  const keyOf = fleetKeys(inp.tracks);
  const liveKeys = new Set(keyOf.values());

  for (const id in inp.tracks) {
    const t = inp.tracks[id];
    if (t.semanticRole === 'ignored') {
      delete fleet[id];
      // Its label may be another device's key now.
      if (!liveKeys.has(t.sailNum)) delete fleet[t.sailNum];
      continue;
    }
    const key = keyOf.get(id)!;
    const wps = t.waypoints;
    // A built track's fixes are read from its columns: even its length read through the view costs a lookup.
    const src = wps ? viewSource(wps) : null;
    const n = src ? src.cols.n : wps?.length ?? 0;
    if (n === 0) continue;
    // Of the first and last fix only the time and position are read.
    const firstTs = src ? src.cols.ts[0] : wps[0].ts;
    const lastTs = src ? src.cols.ts[n - 1] : wps[n - 1].ts;
    const finishedAt = finite(t.finishTs) ? t.finishTs : undefined;
    const hasFinished = finishedAt !== undefined && ts >= finishedAt;
    const hasData = ts >= firstTs - HAS_DATA_MARGIN_MS && ts <= lastTs + HAS_DATA_MARGIN_MS;
    const isStale = finishedAt === undefined && lastTs < ts - AppConstants.STALE_AFTER_MS;
    const secondsSincePing = Math.round((ts - lastTs) / 1000);

    const ki = stepFixIndex(t, ts);
    const k = fixAt(wps, src, ki, atFix);
    const next = ki + 1 < n ? fixAt(wps, src, ki + 1, nextFix) : k;

    let pos: LatLon = { lat: k.lat, lon: k.lon };
    let sog = finite(k.sog) ? k.sog : 0;
    const cog = finite(k.cog) ? k.cog : finite(t.smoothedCog) ? t.smoothedCog : 0;
    if (ts < firstTs) {
      pos = src ? { lat: src.cols.lat[0], lon: src.cols.lon[0] } : { lat: wps[0].lat, lon: wps[0].lon };
      sog = 0;
    } else if (ts > lastTs) {
      pos = src ? { lat: src.cols.lat[n - 1], lon: src.cols.lon[n - 1] } : { lat: wps[n - 1].lat, lon: wps[n - 1].lon };
      sog = 0;
    } else if (next !== k && next.ts !== k.ts && ts > k.ts && ts < next.ts) {
      const f = (ts - k.ts) / (next.ts - k.ts);
      pos = { lat: k.lat + (next.lat - k.lat) * f, lon: k.lon + (next.lon - k.lon) * f };
    }
    if (!isFixPosition(pos)) {
      const v = firstValidFix(wps);
      if (!v) continue;
      pos = { lat: v.lat, lon: v.lon };
    }
    const keys = [id, t.sailNum, t.semanticRole];
    const hand = placed(inp.overrides, keys);
    if (hand) pos = hand;
    else if (t.isMark || t.isRC) {
      const frozen = placed(inp.frozen, keys);
      if (frozen) pos = frozen;
    }
    if (hasFinished && finite(t.finishLat) && finite(t.finishLon)) {
      pos = { lat: t.finishLat, lon: t.finishLon };
      sog = 0;
    }

    const leg = legAtPlayhead(t, k, next, pos, cog, ref);
    const isOCS = !!t.isOCS && finite(inp.gunTs) && ts >= inp.gunTs && ts < (t.ocsClearTs ?? Infinity);
    const boat = !t.isMark && !t.isRC;

    let dtlLine = 0;
    if (leg === 0 && !t.isMark && ref.rc && ref.pin) {
      const d = distanceToSegmentMeters(pos, ref.pin, ref.rc);
      dtlLine = crossTrackMeters(pos, ref.pin, ref.rc) < 0 ? -d : d;
    }
    const target: Target = boat ? targetOf(leg, pos, ref, inp) : { name: 'Start', dtm: 0, point: null };
    const dtm = numOr0(target.dtm);
    let vmc: number | null = target.point ? sog * Math.cos(((bearing(pos, target.point) - cog) * Math.PI) / 180) : 0;
    if (hasFinished || leg === 5) vmc = null;
    else vmc = numOr0(vmc);
    const prevLeg = Math.floor(leg) - 1;
    const legVmgVal = prevLeg >= 1 ? t.legVmg?.[prevLeg] : undefined;
    const vmg = legVmgVal !== undefined && legVmgVal !== 0 && legVmgVal !== null ? legVmgVal : null;
    const progressMeters = boat ? numOr0(Math.round(progressAlong(leg, dtm, ref))) : 0;

    const entry = ownEntry(fleet, key);
    let heading = cog;
    let history: WakePoint[] | undefined;
    if (!t.isMark) {
      if (inp.force) delete t.smoothedCog;
      // The wake is carried from tick to tick: copied only where a point in it is no place (a file's history).
      const held = entry?.history ?? [];
      const wake: WakePoint[] =
        inp.force ? [] : validWakes.has(held) || held.every(validWakePoint) ? held : held.filter(validWakePoint);
      validWakes.add(wake);
      const near = dtm > 0 && dtm <= NEAR_MARK_M;
      // From the wake's last point to the boat: its distance and (once needed) bearing, read twice below.
      let moved = 0;
      let towards: number | undefined;
      if (wake.length > 0) {
        const lastPt = wake[wake.length - 1];
        moved = dist(lastPt, pos);
        let aim = finite(k.cog) ? k.cog : finite(t.smoothedCog) ? t.smoothedCog : 0;
        if (moved > MIN_MOVE_M) aim = towards = bearing(lastPt, pos);
        let turning = near;
        if (moved > MIN_MOVE_M && next !== k && isFixPosition(next)) {
          const turn = angleDiff(bearing(pos, next), aim);
          if (Math.abs(turn) > TURN_DEG) {
            turning = true;
            aim = mod360(aim + turn / 2);
          }
        }
        const prev = finite(t.smoothedCog) ? t.smoothedCog : aim;
        const alpha =
          moved <= SLOW_MOVE_M
            ? AppConstants.HEADING_SMOOTH_ALPHA_LOW
            : turning
              ? AppConstants.HEADING_SMOOTH_ALPHA_HIGH
              : AppConstants.HEADING_SMOOTH_ALPHA_NORMAL;
        heading = mod360(prev + angleDiff(aim, prev) * alpha);
        t.smoothedCog = heading;
      } else if (finite(k.cog)) {
        heading = k.cog;
        t.smoothedCog = heading;
      } else {
        heading = finite(t.smoothedCog) ? t.smoothedCog : 0;
      }
      if (wake.length === 0) {
        addWakePoint(wake, { lat: pos.lat, lon: pos.lon, ts });
      } else {
        const lastPt = wake[wake.length - 1];
        const fine = near || absDiff(heading, towards ?? bearing(lastPt, pos)) > TURN_DEG;
        if (moved > (fine ? WAKE_SPACING_FINE_M : WAKE_SPACING_M)) {
          addWakePoint(wake, { lat: pos.lat, lon: pos.lon, ts });
          cutWake(wake);
        }
      }
      history = wake;
    }

    // Written straight into the entry: a record of forty fields made and then copied into each device's entry on
    // every tick cost more than the placing itself. A new entry gets its fields in the same order.
    const out = entry ?? ({} as FleetEntry);
    out.sail = t.sailNum;
    out.sn = id;
    out.lat = pos.lat;
    out.lon = pos.lon;
    out.cog = heading;
    out.sog = sog;
    out.heel = finite(k.heel) ? k.heel : undefined;
    out.trim = finite(k.trim) ? k.trim : undefined;
    out.state = k.state || 'Unknown';
    out.color = t.color;
    out.isMark = t.isMark;
    out.isRC = t.isRC;
    out.markSource = t.markSource ?? null;
    out.semanticRole = t.semanticRole || (t.isMark ? 'top' : t.isRC ? 'rc' : 'competitor');
    out.isOCS = isOCS;
    out.leg = leg;
    out.targetName = target.name;
    out.dtm = dtm;
    out.dtlLine = numOr0(dtlLine);
    out.progressMeters = progressMeters;
    out.vmc = vmc;
    out.vmg = vmg;
    out.legVmg = vmg;
    out.legVmgAll = t.legVmg ?? null;
    out.legMadeGoodMeters = t.legMadeGoodMeters ?? null;
    out.legDebrief = t.legDebrief ?? null;
    out.legWindows = t.legWindows ?? null;
    out.overallVmg = t.overallVmg ?? 0;
    out.mVmg = t.mVmg ?? 0;
    out.isDNF = t.isDNF ?? false;
    out.totalDistMeters = Math.round(t.totalDistMeters ?? 0);
    out.finishTs = t.finishTs;
    out.finishRank = t.finishRank;
    out.finishDeltaMeters = t.finishDeltaMeters;
    out.finishDeltaSeconds = t.finishDeltaSeconds;
    out.neverFinished = !finite(t.finishTs);
    out.hasData = hasData;
    out.isStale = isStale;
    out.secondsSincePing = secondsSincePing;
    out.coveragePct = t.coveragePct;
    out.longestGapSec = t.longestGapSec;
    if (!t.isMark) {
      out.smoothedCog = heading;
      out.history = history;
    }
    if (entry) entry.dtl = numOr0(dtlLine);
    else {
      out.dtl = 0;
      out.dtldr = 0;
      fleet[key] = out;
    }
    wrote = true;
  }

  let leader = -Infinity;
  const ranked: FleetEntry[] = [];
  for (const sail in fleet) {
    const e = fleet[sail];
    if (e.isMark || e.isRC || e.isDNF || typeof e.leg !== 'number' || Number.isNaN(e.leg)) continue;
    ranked.push(e);
    if (e.progressMeters > leader) leader = e.progressMeters;
  }
  for (const e of ranked) {
    const gap = numOr0(Math.max(0, Math.round(leader - e.progressMeters)));
    e.dtl = gap;
    e.dtldr = gap;
  }
  return wrote ? fleet : null;
}
