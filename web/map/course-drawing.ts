// What the race map shows at one moment, built from the fleet, the course store and the playback service: the
// features of every GeoJSON source of the map panel and the start-line colour. Pure: the panel applies the result.
import { AppConstants } from '../core/constants';
import type { CoursePosition as StoredPosition } from '../core/course-store';
import { isNumber } from '../core/numbers';
import type {
  BoatTrack,
  ComparisonMode,
  Fleet,
  FleetEntry,
  FrozenPositions,
  ManualOverride,
  RaceInfo,
  SessionWindow,
  TrackTable,
  WakePoint,
} from '../core/race-records';
import { bearingDeg, destinationPoint, distanceMeters, isInRangeLatLon, type LatLon } from '../core/geo';
import { isDeviceSessionEvent } from '../playback/storage-keys';
import {
  OTHER_LINE_THIN_ABOVE,
  TRAIL_THIN_ABOVE,
  cumulativeFixes,
  finishCutFromTracks,
  tailLine,
  tailPoints,
  thinPoints,
  type FinishCut,
  type TimedPoint,
} from './trails';
import { DANGER, GOLD, SIGNAL_GREEN, START_LINE, SUCCESS } from '../ui/palette';

/** Longitude then latitude, as the map takes positions. */
export type LngLat = [number, number];

export interface PointFeature<P> {
  type: 'Feature';
  geometry: { type: 'Point'; coordinates: LngLat };
  properties: P;
}
export interface LineFeature<P> {
  type: 'Feature';
  geometry: { type: 'LineString'; coordinates: LngLat[] };
  properties: P;
}

export type FleetIcon = 'knarr' | 'rc' | 'none';

export interface FleetPointProps {
  sn: string;
  sail: string;
  heading: number;
  sog: number;
  icon: FleetIcon;
  isOCS: boolean;
  isCircleMark: boolean;
  color: string;
  opacity: number;
  isSelected: boolean;
}
export interface TrailProps {
  color: string;
  opacity: number;
  isSelected: boolean;
  isHighlight?: true;
}
export interface WakeProps {
  color: string;
  opacity: number;
}

/** A position of the course store; a position may also carry a `deleted` mark. */
export type CoursePosition = StoredPosition & { deleted?: boolean };

/** The course store of the event, as the drawing reads it for the active race. */
export interface CourseStoreView {
  getAllPositions(raceIndex?: number): Record<string, CoursePosition> | null;
  getPosition(key: string, raceIndex?: number): CoursePosition | null;
  getPositionByRole(role: string, raceIndex?: number): CoursePosition | null;
  getStartLine(raceIndex?: number): { rc: CoursePosition | null; pin: CoursePosition | null };
}

/** The playback service's fields the drawing reads. */
export interface PlaybackView {
  currentEventId?: string | null;
  currentTs?: number | null;
  effStart?: number | null;
  effEnd?: number | null;
  boatTracks?: TrackTable | null;
  _activeFinSn1?: string | null;
  _activeFinSn2?: string | null;
  _finLineFrozen1?: LatLon | null;
  _finLineFrozen2?: LatLon | null;
  _frozenFin1?: LatLon | null;
  _frozenFin2?: LatLon | null;
  _fleetFinishTs?: number | null;
  getWaypointAtTs?(deviceId: string, ts: number): LatLon | null | undefined;
}

/** A report's start line per race number: committee and pin ends, longitude first. */
export type ReportStartLineMap = Record<string, { rc?: LngLat | null; pin?: LngLat | null } | undefined>;

export interface RoundingMark {
  achievement_type?: string;
  lat?: unknown;
  lon?: unknown;
}

/** The state the drawing reads. */
export interface DrawingState {
  isPlaying?: boolean;
  sessionWindow?: SessionWindow | null;
  selectedBoats?: readonly string[] | null;
  comparisonMode?: Partial<ComparisonMode> | null;
  manualOverrides?: Record<string, ManualOverride> | null;
  reportStartLines?: ReportStartLineMap | null;
  activeRaceIndex?: number;
  frozenCoursePositions?: FrozenPositions | null;
  raceInfo?: RaceInfo | null;
  course?: { marks?: readonly RoundingMark[] } | null;
}

export interface DrawingInput {
  fleet: Fleet;
  state: DrawingState;
  courseStore?: CourseStoreView | null;
  playback?: PlaybackView | null;
  /** Trails and wakes are rebuilt in this call. */
  rebuildTrails: boolean;
  /** The label of a role of the mark-role catalogue, or null for a role outside it. */
  roleLabel?: (role: string) => string | null;
  /** Display heading of a boat (degrees) at its drawn position; the course when not given. */
  heading?: (deviceId: string, lon: number, lat: number, course: number, sog: number) => number;
  /** Zone rings by position, kept between calls by the caller. */
  ringCache?: Map<string, LngLat[]>;
}

export interface CourseDrawing {
  fleetPoints: PointFeature<FleetPointProps>[];
  zones: LineFeature<Record<string, never>>[];
  /** null when trails were not rebuilt in this call. */
  trails: LineFeature<TrailProps>[] | null;
  wakes: LineFeature<WakeProps>[] | null;
  /** Where a first centring would jump: the first boat, else the first point; null without a valid one. */
  centre: LngLat | null;
  /** Two ends, or fewer when no candidate had both. */
  startLine: LngLat[];
  /** The finish line to show: empty when hidden or unknown. */
  finishLine: LngLat[];
  finishHidden: boolean;
  /** The windward axis, or null when no pair of points was complete. */
  axis: [LngLat, LngLat] | null;
  axisUsable: boolean;
  rungs: LngLat[][];
  leaderLines: LngLat[][];
  /** Colour for the start line, or null without a gun and a playhead. */
  startColor: string | null;
  courseMarks: LngLat[];
}

export const START_COLOR_BEFORE_GUN = DANGER;
export const START_COLOR_AFTER_GUN = SUCCESS;
export const AXIS_MAX_M = 50000;
/** The lines behind the leader (m). */
export const LEADER_LINE_OFFSETS_M = [0, 10, 20, 30];

// A point the map can place: numbers within the bounds of a position (the map throws on a latitude past a pole).
const validLngLat = (p: readonly unknown[] | null | undefined): p is LngLat =>
  !!p && p.length >= 2 && isInRangeLatLon(p[1], p[0]);
const toLngLat = (p: { lat?: unknown; lon?: unknown } | null | undefined): LngLat | null =>
  p && isInRangeLatLon(p.lat, p.lon) ? [p.lon as number, p.lat as number] : null;
const midpoint = (a: LngLat, b: LngLat): LngLat => [(a[0] + b[0]) / 2, (a[1] + b[1]) / 2];
const lineMid = (line: LngLat[]): LngLat | null =>
  line.length >= 2 && validLngLat(line[0]) && validLngLat(line[1]) ? midpoint(line[0], line[1]) : null;
const dest = (p: LngLat, d: number, bearing: number): LngLat => {
  const q = destinationPoint(p[1], p[0], d, bearing);
  return [q.lon, q.lat];
};
const bearing = (a: LngLat, b: LngLat): number => bearingDeg(a[1], a[0], b[1], b[0]);
const own = <T>(map: Record<string, T> | null | undefined, key: string): T | undefined =>
  map && Object.prototype.hasOwnProperty.call(map, key) ? map[key] : undefined;

/** "Mark", "Mark 3", "mark12", "7": labels that say nothing about the mark. */
export function isGenericMarkLabel(label: string | null | undefined): boolean {
  return /^(mark\s*\d*|\d+)$/i.test(String(label ?? '').trim());
}

/** 37 points 27 m about the position (the first and last equal), valid points only. */
export function zoneRing(centre: LngLat, cache?: Map<string, LngLat[]>): LngLat[] {
  const key = `${centre[0]},${centre[1]}`;
  const held = cache?.get(key);
  if (held) return held;
  const ring: LngLat[] = [];
  for (let b = 0; b <= 360; b += 10) {
    const p = dest(centre, AppConstants.ZONE_RADIUS_M, b);
    if (validLngLat(p)) ring.push(p);
  }
  if (cache) {
    if (cache.size > 2000) cache.clear();
    cache.set(key, ring);
  }
  return ring;
}

// The axis moves only when the leaders change legs or a mark is moved: its rungs are kept between drawings.
let lastRungs: { key: readonly number[]; rungs: LngLat[][] } | null = null;

/** Ladder rungs across a usable axis: every 100 m while short of the far end by more than 30 m, 60 m each side. */
export function axisRungs(axis: [LngLat, LngLat]): LngLat[][] {
  const key = [axis[0][0], axis[0][1], axis[1][0], axis[1][1]];
  if (lastRungs && lastRungs.key.every((v, i) => Object.is(v, key[i]))) return lastRungs.rungs;
  const rungs = rungsAlong(axis);
  lastRungs = { key, rungs };
  return rungs;
}

function rungsAlong(axis: [LngLat, LngLat]): LngLat[][] {
  const length = distanceMeters(axis[0][1], axis[0][0], axis[1][1], axis[1][0]);
  const b = bearing(axis[0], axis[1]);
  if (!usableAxisLength(length) || !isNumber(b)) return [];
  const rungs: LngLat[][] = [];
  for (let d = AppConstants.RUNG_SPACING_M; d < length - 30; d += AppConstants.RUNG_SPACING_M) {
    const p = dest(axis[0], d, b);
    rungs.push([dest(p, AppConstants.RUNG_LENGTH_M, b - 90), dest(p, AppConstants.RUNG_LENGTH_M, b + 90)]);
  }
  return rungs;
}

const usableAxisLength = (length: number): boolean => Number.isFinite(length) && length > 0 && length < AXIS_MAX_M;

/** The leader: lowest (10 - leg) x 100000 + dtm among competitors racing with data; the earlier entry on a tie. */
export function pickLeader(fleet: Fleet): FleetEntry | null {
  let best: FleetEntry | null = null;
  let bestKey = Infinity;
  for (const key of Object.keys(fleet)) {
    const e = fleet[key];
    if (!e || e.isMark || e.isRC || e.leg === 5 || !isNumber(e.lat) || e.hasData === false) continue;
    const score = (10 - (e.leg || 0)) * 100000 + (e.dtm || 0);
    if (score < bestKey) {
      bestKey = score;
      best = e;
    }
  }
  return best;
}

/** Lines 1500 m long across the direction, through the leader and 10, 20 and 30 m behind it. */
export function leaderLinesAt(leader: LngLat, direction: number): LngLat[][] {
  const half = AppConstants.LEADER_LINE_LENGTH_M;
  return LEADER_LINE_OFFSETS_M.map((back) => {
    const p = back === 0 ? leader : dest(leader, back, direction + 180);
    return [dest(p, half, direction - 90), dest(p, half, direction + 90)];
  });
}

/** Distance between two positions on a flat earth (m). */
export function flatDistanceM(a: LngLat, b: LngLat): number {
  const k = AppConstants.METRES_PER_DEG_LAT;
  const dx = (b[0] - a[0]) * k * Math.cos((((a[1] + b[1]) / 2) * Math.PI) / 180);
  const dy = (b[1] - a[1]) * k;
  return Math.hypot(dx, dy);
}

/** Opacity of a mark by its role: the marks of the beat not being sailed are dimmed. */
export function markOpacity(role: string, leadingLeg: number, hasTop2: boolean, hasOffset2: boolean): number {
  if ((role === 'top2' || role === 'offset2') && leadingLeg < 2) return 0.3;
  if (role === 'top' && hasTop2 && leadingLeg >= 3) return 0.3;
  if (role === 'offset' && hasOffset2 && leadingLeg >= 3) return 0.3;
  return 1;
}

const line = <P>(coordinates: LngLat[], properties: P): LineFeature<P> => ({
  type: 'Feature',
  geometry: { type: 'LineString', coordinates },
  properties,
});
const point = <P>(coordinates: LngLat, properties: P): PointFeature<P> => ({
  type: 'Feature',
  geometry: { type: 'Point', coordinates },
  properties,
});
const validPoints = <T extends TimedPoint>(pts: readonly T[] | undefined): T[] =>
  (pts ?? []).filter((p) => p && isInRangeLatLon(p.lat, p.lon));
const coords = (pts: readonly TimedPoint[]): LngLat[] => pts.map((p) => [p.lon, p.lat]);

interface Named {
  rc: LngLat | null;
  coach: LngLat | null;
  pin: LngLat | null;
  top: LngLat | null;
  topByLabel: boolean;
  offset: LngLat | null;
  top2: LngLat | null;
  offset2: LngLat | null;
  leftGate: LngLat | null;
  rightGate: LngLat | null;
}

// A wake's drawn positions, kept with its history: between two rebuilds the race clock adds a few points at its end
// and cuts a few from its start, and the points it keeps are the same records. Ninety wakes are drawn on every
// rebuild.
const wakeLines = new WeakMap<readonly WakePoint[], { points: WakePoint[]; coords: LngLat[] }>();

const inRange = (p: WakePoint | undefined): p is WakePoint => !!p && isInRangeLatLon(p.lat, p.lon);

/** The [lon, lat] of the history's points that have a position, in order. */
export function wakeCoords(history: readonly WakePoint[]): LngLat[] {
  const held = wakeLines.get(history);
  let points: WakePoint[] = [];
  let coords: LngLat[] = [];
  let i = 0;
  if (held) {
    while (i < history.length && !inRange(history[i])) i++;
    const k = i < history.length ? held.points.indexOf(history[i]) : -1;
    // The held points from there on must be the history's next points with a position, in order.
    let j = k;
    for (; k >= 0 && j < held.points.length && i < history.length; i++) {
      if (!inRange(history[i])) continue;
      if (history[i] !== held.points[j]) break;
      j++;
    }
    if (k >= 0 && j === held.points.length) {
      points = held.points.slice(k);
      coords = held.coords.slice(k);
    } else i = 0;
  }
  for (; i < history.length; i++) {
    const p = history[i];
    if (!inRange(p)) continue;
    points.push(p);
    coords.push([p.lon, p.lat]);
  }
  wakeLines.set(history, { points, coords });
  return coords;
}

// A cumulative trail is the same list until its track changes: keep its drawn line with it.
const cumulativeLines = new WeakMap<readonly TimedPoint[], { points: TimedPoint[]; thinned: LngLat[] }>();

export function buildCourseDrawing(input: DrawingInput): CourseDrawing {
  const { fleet, state, rebuildTrails } = input;
  const store = input.courseStore ?? null;
  const pb = input.playback ?? null;
  const raceIdx = state.activeRaceIndex ?? 0;
  const tracks = pb?.boatTracks ?? null;
  const mode = state.comparisonMode ?? {};
  const trackMode = mode.trackMode ?? 'cumulative';
  const unselectedOpacity = mode.unselectedOpacity || 0.15;
  const heading = input.heading ?? ((_id, _lon, _lat, course) => course);

  // Session and event flags.
  const sessionActive = !!state.sessionWindow;
  const hlStart = pb?.effStart ?? 0;
  const hlEnd = pb?.effEnd ?? null;
  const isVkx = isDeviceSessionEvent(pb?.currentEventId);

  const keys = Object.keys(fleet);
  const entries = keys.map((k) => fleet[k]);
  const isCompetitor = (e: FleetEntry): boolean => !e.isMark && !e.isRC;

  // Leading leg and second-beat marks.
  let leadingLeg = 0;
  let anyFinished = false;
  for (const e of entries) {
    if (!e || !isCompetitor(e)) continue;
    if (isNumber(e.leg) && e.leg < 5 && e.leg > leadingLeg) leadingLeg = e.leg;
    if (isNumber(e.leg) && e.leg >= 5) anyFinished = true;
  }
  const storePositions = store?.getAllPositions(raceIdx) ?? null;
  const storeRoles = storePositions ? Object.values(storePositions).map((p) => p?.role) : [];
  const hasTop2 = entries.some((e) => e?.semanticRole === 'top2') || storeRoles.includes('top2');
  const hasOffset2 = entries.some((e) => e?.semanticRole === 'offset2') || storeRoles.includes('offset2');
  const opacityOfMark = (role: string): number => markOpacity(role, leadingLeg, hasTop2, hasOffset2);

  // A top mark with a proper name hides the generic labels of the same role.
  const namedRoles = new Set<string>();
  for (const e of entries) {
    if (e && (e.semanticRole === 'top' || e.semanticRole === 'top2') && !isGenericMarkLabel(e.sail)) {
      namedRoles.add(e.semanticRole);
    }
  }

  const selected = new Set((state.selectedBoats ?? []).map(String));
  const selectionExists = selected.size > 0;
  const playhead =
    typeof pb?.currentTs === 'number' && pb.currentTs > 1e11 ? pb.currentTs : state.raceInfo?.currentTs ?? 0;
  let finishCut: FinishCut | null | undefined;

  const named: Named = {
    rc: null, coach: null, pin: null, top: null, topByLabel: false, offset: null,
    top2: null, offset2: null, leftGate: null, rightGate: null,
  };
  const fleetPoints: PointFeature<FleetPointProps>[] = [];
  const zones: LineFeature<Record<string, never>>[] = [];
  const trails: LineFeature<TrailProps>[] = [];
  const wakes: LineFeature<WakeProps>[] = [];
  const drawnSns = new Set<string>();
  const fleetRoleEntry = new Map<string, LngLat>();

  for (let i = 0; i < keys.length; i++) {
    const key = keys[i];
    const e = entries[i] as FleetEntry & { deleted?: boolean };
    if (!e) continue;
    const role = e.semanticRole ?? '';
    if (!isInRangeLatLon(e.lat, e.lon) || (e.lat === 0 && e.lon === 0)) continue;
    if (role === 'ignored' || e.deleted) continue;
    if ((role === 'top' || role === 'top2') && namedRoles.has(role) && isGenericMarkLabel(e.sail)) continue;
    if (role && !fleetRoleEntry.has(role)) fleetRoleEntry.set(role, [e.lon, e.lat]);

    // Drawn position: a course-store position under the key, the label or the device id wins.
    const saved =
      store?.getPosition(key, raceIdx) ?? (e.sail ? store?.getPosition(e.sail, raceIdx) : null) ??
      (e.sn ? store?.getPosition(e.sn, raceIdx) : null) ?? null;
    const pos: LngLat = saved && isInRangeLatLon(saved.lat, saved.lon) ? [saved.lon, saved.lat] : [e.lon, e.lat];

    // Named positions.
    const label = e.sail ?? '';
    if (e.isRC || label === 'Race Committee' || label.includes('Committee')) named.rc = pos;
    else if (role === 'coach') named.coach = pos;
    if (e.isMark) {
      if (role === 'top2') named.top2 = pos;
      else if (role === 'offset2') named.offset2 = pos;
      else {
        const topByLabel = label === 'Top Mark' || (label.includes('Top') && !label.includes('Offset'));
        if (topByLabel) {
          named.top = pos;
          named.topByLabel = true;
        } else if (role === 'top' && !named.topByLabel) named.top = pos;
        if (label.includes('Offset') || role === 'offset') named.offset = pos;
      }
    }
    if (label === 'Pin end' || label === 'Pin Mark' || label === 'Pin' || role === 'pin') named.pin = pos;
    if (label.includes('Left Gate') || role === 'left_gate') named.leftGate = pos;
    if (label.includes('Right Gate') || role === 'right_gate') named.rightGate = pos;

    // Icon and zone ring.
    let icon: FleetIcon = 'knarr';
    let isCircleMark = false;
    if (e.isRC || role === 'rc' || role === 'coach') icon = 'rc';
    else if (e.isMark) {
      icon = 'none';
      isCircleMark = true;
      if (!label.includes('Repeater') && label !== 'Pin end') {
        const ring = zoneRing(pos, input.ringCache);
        if (ring.length >= 2) zones.push(line(ring, {}));
      }
    }

    const competitor = isCompetitor(e);
    const id = e.sn || key;
    const isSelected = selected.has(String(e.sn || key)) || selected.has(String(e.sail || key));
    const dimmed = competitor && selectionExists && !isSelected;
    const color = e.color || '#ffffff';

    if (!(competitor && e.leg === 5)) {
      const opacity = dimmed ? unselectedOpacity : e.isMark ? opacityOfMark(role) : 1;
      let drawnLabel: string;
      if (e.isMark && (!role || role === 'unresolved')) drawnLabel = label || `Mark ${key}`;
      else if (dimmed || (e.isMark && isGenericMarkLabel(label))) drawnLabel = '';
      else drawnLabel = label;
      const course = isNumber(e.smoothedCog) ? e.smoothedCog : isNumber(e.cog) ? e.cog : 0;
      const sog = Number.isFinite(e.sog) ? e.sog : 0;
      const shown = icon === 'none' ? course : heading(id, pos[0], pos[1], course, sog);
      fleetPoints.push(point(pos, {
        sn: id, sail: drawnLabel, heading: shown, sog, icon, isOCS: e.isOCS === true, isCircleMark,
        color, opacity, isSelected,
      }));
      drawnSns.add(id);
    }

    if (!rebuildTrails) continue;

    // Wake of an unselected competitor.
    if (competitor && !isSelected && !isVkx && (e.history?.length ?? 0) > 1) {
      const wake = wakeCoords(e.history as WakePoint[]).slice();
      if (wake.length > 1) wake.push([e.lon, e.lat]);
      if (wake.length > 1) wakes.push(line(wake, { color: e.color || '#fff', opacity: selectionExists ? 0.12 : 0.4 }));
    }

    // Trail.
    const wantsTrail = (competitor && (isSelected || isVkx)) || e.isMark || e.isRC;
    if (!wantsTrail) continue;
    let source: readonly TimedPoint[] = e.history ?? [];
    let usesCumulative = false;
    if (competitor && tracks) {
      const track: BoatTrack | undefined =
        own(tracks, e.sn) ?? (e.sail ? own(tracks, e.sail) : undefined) ?? own(tracks, key);
      if (track && track.waypoints?.length) {
        if (trackMode === 'tail') {
          // The usual trail, drawn straight from the columns; the rest takes the general road below.
          const drawn = sessionActive ? null : tailLine(track, playhead, TRAIL_THIN_ABOVE);
          if (drawn && drawn.valid > 1) {
            trails.push(line(drawn.line, { color, opacity: dimmed ? 0.15 : 0.85, isSelected }));
            continue;
          }
          source = tailPoints(track, playhead);
        }
        else if (trackMode === 'cumulative') {
          if (finishCut === undefined) finishCut = finishCutFromTracks(tracks);
          source = cumulativeFixes(track, finishCut);
          usesCumulative = true;
        } else source = track.waypoints;
      }
    }
    if (source.length === 0) continue;
    const memo = cumulativeLines.get(source);
    const pts = memo ? memo.points : validPoints(source);
    const base = dimmed ? 0.15 : 0.85;
    if (competitor && pts.length > 1 && isNumber(pts[0].ts)) {
      const drawn = sessionActive ? base * 0.45 : base;
      let thinned = memo?.thinned;
      if (!thinned) {
        thinned = coords(thinPoints(pts, TRAIL_THIN_ABOVE));
        if (usesCumulative) cumulativeLines.set(source, { points: pts, thinned });
      }
      trails.push(line(thinned, { color, opacity: drawn, isSelected }));
      if (sessionActive && hlStart > 0 && hlEnd !== null && hlEnd !== undefined) {
        const inside = pts.filter((p) => isNumber(p.ts) && p.ts >= hlStart && p.ts <= hlEnd);
        if (inside.length > 1) {
          trails.push(line(coords(thinPoints(inside, TRAIL_THIN_ABOVE)), {
            color, opacity: Math.min(1, base * 1.35), isSelected, isHighlight: true,
          }));
        }
      }
    } else {
      const all: TimedPoint[] = pts.slice();
      if (trackMode === 'tail') all.push({ lat: e.lat, lon: e.lon });
      const thin = thinPoints(all, OTHER_LINE_THIN_ABOVE);
      if (thin.length >= 2) trails.push(line(coords(thin), { color, opacity: base, isSelected }));
    }
  }

  // Marks known only to the course store.
  if (storePositions) {
    for (const key of Object.keys(storePositions)) {
      const p = storePositions[key];
      if (!p) continue;
      if (!key.startsWith('manual_') && drawnSns.has(key)) continue;
      if (!isInRangeLatLon(p.lat, p.lon)) continue;
      if (p.role === 'ignored' || p.deleted) continue;
      const mo = own(state.manualOverrides ?? null, key);
      if (mo && (mo.deleted || mo.semanticRole === 'ignored')) continue;
      const role = p.role || 'mark';
      const label =
        input.roleLabel?.(role) ?? (p.sail || (role === 'coach' ? 'Coach boat' : key.startsWith('manual_') ? 'Mark' : `Mark ${key}`));
      const pos: LngLat = [p.lon, p.lat];
      const committee = role === 'rc' || role === 'coach';
      if (role === 'rc') named.rc = pos;
      if (role === 'coach') named.coach = pos;
      if (role === 'pin') named.pin = pos;
      const color = role === 'pin' || label === 'Pin end' ? START_LINE : committee ? SIGNAL_GREEN : GOLD;
      fleetPoints.push(point(pos, {
        sn: key, sail: label, heading: 0, sog: 0, icon: committee ? 'rc' : 'none', isOCS: false,
        isCircleMark: !committee, color, opacity: opacityOfMark(role), isSelected: false,
      }));
    }
  }

  // The committee end: a committee boat before a coach boat, as the course store's start line has it.
  const committeeEnd = named.rc ?? named.coach;
  let startLine: LngLat[] = committeeEnd && named.pin ? [committeeEnd, named.pin] : [];

  // First centring target.
  let centre: LngLat | null = null;
  if (fleetPoints.length > 0) {
    const first = fleetPoints.find((f) => !f.properties.isCircleMark && f.properties.icon !== 'rc') ?? fleetPoints[0];
    centre = validLngLat(first.geometry.coordinates) ? first.geometry.coordinates : null;
  }

  // Start line from the course store, then the imported report.
  let axis: [LngLat, LngLat] | null = null;
  const storeLine = store?.getStartLine(raceIdx) ?? null;
  const storeRc = toLngLat(storeLine?.rc);
  const storePin = toLngLat(storeLine?.pin);
  const storeStart: LngLat[] = storeRc && storePin ? [storeRc, storePin] : [];
  if (storeStart.length === 2) {
    startLine = storeStart;
    if (named.top) axis = [midpoint(storeStart[0], storeStart[1]), named.top];
  }
  const reportLine = (): LngLat[] => {
    const lines = state.reportStartLines;
    if (!lines) return [];
    const r = own(lines, String(raceIdx + 1)) ?? own(lines, String(raceIdx));
    return r && validLngLat(r.rc) && validLngLat(r.pin) ? [[r.rc[0], r.rc[1]], [r.pin[0], r.pin[1]]] : [];
  };
  if (startLine.length < 2) {
    const r = reportLine();
    if (r.length === 2) startLine = r;
  }

  // Finish line.
  const frozen = state.frozenCoursePositions ?? null;
  const finSn1 = pb?._activeFinSn1 ?? null;
  const finSn2 = pb?._activeFinSn2 ?? null;
  const f1 = finSn1 ? toLngLat(own(frozen, finSn1)) : null;
  const f2 = finSn2 ? toLngLat(own(frozen, finSn2)) : null;
  const finishEndsFrozen = !!(f1 && f2);
  let finishLine: LngLat[] = [];
  {
    const end = (role: string): LngLat | null =>
      toLngLat(store?.getPositionByRole(role, raceIdx)) ? fleetRoleEntry.get(role) ?? toLngLat(store?.getPositionByRole(role, raceIdx)) : null;
    const a = end('finish_a');
    const b = end('finish_b');
    if (a && b) finishLine = [a, b];
  }
  if (finishLine.length < 2 && pb) {
    let a = toLngLat(pb._finLineFrozen1 ?? pb._frozenFin1);
    let b = toLngLat(pb._finLineFrozen2 ?? pb._frozenFin2);
    if (finSn1 && finSn2) {
      if (f1 && f2) {
        a = f1;
        b = f2;
      } else if (pb.getWaypointAtTs) {
        const ts = isNumber(pb._fleetFinishTs) ? pb._fleetFinishTs : pb.currentTs ?? 0;
        const w1 = toLngLat(pb.getWaypointAtTs(finSn1, ts));
        const w2 = toLngLat(pb.getWaypointAtTs(finSn2, ts));
        if (w1 && w2) {
          a = w1;
          b = w2;
        }
      }
    }
    if (a && b) finishLine = [a, b];
  }
  if (finishLine.length < 2 && named.leftGate && named.rightGate) finishLine = [named.leftGate, named.rightGate];
  if (finishLine.length < 2) finishLine = reportLine();

  // Second-beat marks from the store.
  if (storePositions && (!named.top2 || !named.offset2)) {
    for (const p of Object.values(storePositions)) {
      if (!p || !isNumber(p.lat) || !isNumber(p.lon)) continue;
      if (!named.top2 && p.role === 'top2') named.top2 = [p.lon, p.lat];
      if (!named.offset2 && p.role === 'offset2') named.offset2 = [p.lon, p.lat];
    }
  }

  // Windward axis by the leg the leaders sail.
  const startMid = lineMid(startLine);
  const gateMid = named.leftGate && named.rightGate ? midpoint(named.leftGate, named.rightGate) : named.leftGate ?? named.rightGate;
  const finishMid = lineMid(finishLine);
  const top2 = named.top2 ?? named.top;
  const offset = named.offset ?? named.top;
  const offset2 = named.offset2 ?? top2;
  const phase = leadingLeg > 0 ? leadingLeg : anyFinished ? 4 : 0;
  let pair: [LngLat | null, LngLat | null];
  if (phase >= 3.5) pair = [offset2, finishMid ?? startMid];
  else if (phase >= 3) pair = [gateMid ?? startMid, top2];
  else if (phase >= 2) pair = [offset, gateMid ?? finishMid ?? startMid];
  else pair = [startMid, named.top];
  if (validLngLat(pair[0]) && validLngLat(pair[1])) axis = [pair[0], pair[1]];

  // Rounding marks of the course definition.
  const courseMarks: LngLat[] = [];
  for (const m of state.course?.marks ?? []) {
    if (String(m?.achievement_type ?? '').includes('rounding') && isNumber(m.lat) && isNumber(m.lon)) courseMarks.push([m.lon, m.lat]);
  }

  // Axis, rungs and leader lines.
  let axisUsable = false;
  let rungs: LngLat[][] = [];
  let axisBearing = 0;
  if (axis && validLngLat(axis[0]) && validLngLat(axis[1])) {
    const length = distanceMeters(axis[0][1], axis[0][0], axis[1][1], axis[1][0]);
    axisBearing = bearing(axis[0], axis[1]);
    axisUsable = usableAxisLength(length) && isNumber(axisBearing);
    if (axisUsable) rungs = axisRungs(axis);
  } else axis = null;

  let leaderLines: LngLat[][] = [];
  const gun = state.raceInfo?.gunTs;
  const now = state.raceInfo?.currentTs ?? 0;
  if (isNumber(gun) && gun && now >= gun && axisUsable && axis && keys.length > 0) {
    const leader = pickLeader(fleet);
    if (leader && isNumber(leader.lon)) {
      let direction = axisBearing;
      const gateCentre = named.leftGate ? (named.rightGate ? midpoint(named.leftGate, named.rightGate) : named.leftGate) : axis[0];
      const leg = leader.leg ?? 1;
      if (leg === 2 || leg === 4) direction = named.offset ? bearing(named.offset, gateCentre) : axisBearing + 180;
      else if (leg === 3 && named.top) direction = bearing(gateCentre, named.top);
      leaderLines = leaderLinesAt([leader.lon, leader.lat], direction);
    }
  }

  // Start-line colour at the gun.
  const startColor =
    isNumber(gun) && gun && isNumber(state.raceInfo?.currentTs)
      ? now >= gun ? START_COLOR_AFTER_GUN : START_COLOR_BEFORE_GUN
      : null;

  // A finish laid on top of the start line is the start line: hide it unless its ends are frozen.
  const gunLine = storeStart.length === 2 ? storeStart : startLine;
  const fm = lineMid(finishLine);
  const gm = lineMid(gunLine);
  const finishHidden = !finishEndsFrozen && !!fm && !!gm && flatDistanceM(fm, gm) < AppConstants.FINISH_START_OVERLAP_M;

  return {
    fleetPoints,
    zones,
    trails: rebuildTrails ? trails : null,
    wakes: rebuildTrails ? wakes : null,
    centre,
    startLine,
    finishLine: finishHidden || finishLine.length < 2 ? [] : finishLine,
    finishHidden,
    axis,
    axisUsable,
    rungs,
    leaderLines,
    startColor,
    courseMarks,
  };
}
