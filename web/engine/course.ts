// Typed wrappers of the course engine (engine/course): mark roles and course letters, course marks and the course
// walk. Fixes go in as typed columns; a course built by the engine keeps its marks' positions over time in the engine
// and is released when the page lets go of its marks.
import { AppConstants, CourseWalkConstants } from '../core/constants';
import { isPosition, positionOf, type LatLon } from '../core/geo';
import type { BoatTrack, CourseWalk, Waypoint } from '../core/race-records';
import type { MotionColumns } from '../core/fix-columns';
import { trackColumns } from '../core/track-columns';
import { getModule } from './engine';

/** A catalogued mark role. `number` is "—" for a role without a mark number. */
export interface MarkRole {
  role: string;
  number: string;
  name: string;
  kind: 'rounding' | 'gate' | 'line' | 'display';
}

/** Fixes as typed columns (missing values NaN); `cog` and `sog` may be left out. */
export type FixColumnsInput = Pick<MotionColumns, 'ts' | 'lat' | 'lon'> & { [K in 'cog' | 'sog']?: MotionColumns[K] | null };

/** A device's fixes: columns, or fix records (converted once per call). */
export type FixesInput = FixColumnsInput | readonly Pick<Waypoint, 'ts' | 'lat' | 'lon' | 'cog' | 'sog'>[];

/** A position known for a role: the device's position, its id and its fixes (none for a position placed by hand). */
export interface RolePosition {
  lat: number;
  lon: number;
  sn?: string;
  track?: FixesInput | null;
}

/** An element of an ordered course. `posAt` is present when the mark's device has a track. */
export interface CourseMark {
  role: string;
  lat: number;
  lon: number;
  name: string;
  posAt?: (ts: number) => LatLon | null;
}

export interface RoundingOptions {
  /** Metres within which a boat heading away from the mark has rounded it. */
  roundingDistM: number;
  /** Heading away: course over ground differs from the bearing to the mark by more than this (degrees). */
  awayDeg: number;
  /** A closest approach below this (metres) makes "approached then receded" possible. */
  nearDistM: number;
  /** Metres beyond the closest approach that count as receding. */
  recedeM: number;
  /** Metres beyond the closest approach that count as gone past. */
  goneByM: number;
  /** Gone past needs a closest approach below this fraction of the first distance measured. */
  closedFraction: number;
  /** Fixes slower than this (knots) are ignored; 0 ignores none. */
  minSogKn: number;
  /** Start time of leg 1 (ms); not in the defaults. */
  gunTs?: number;
}

/** @defaultValue of every key of the course walk's options. */
export const ROUNDING_DEFAULTS: Readonly<RoundingOptions> = Object.freeze({
  roundingDistM: AppConstants.ROUNDING_DIST_M,
  awayDeg: AppConstants.ROUNDING_BEARING_OFFSET_DEG,
  nearDistM: CourseWalkConstants.ROUNDING_NEAR_DIST_M,
  recedeM: CourseWalkConstants.ROUNDING_RECEDE_M,
  goneByM: CourseWalkConstants.ROUNDING_GONE_BY_M,
  closedFraction: CourseWalkConstants.ROUNDING_CLOSED_FRACTION,
  minSogKn: 0,
});

// --- The engine's side ---------------------------------------------------------------------------------------------

interface NativeCourseMarks {
  size(): number;
  mark(i: number): { role: string; lat: number; lon: number; name: string; hasPosAt: boolean } | null;
  positionAt(i: number, ts: number): LatLon | null;
  delete(): void;
}

interface NativePosition {
  role: string;
  lat: number;
  lon: number;
  sn: string;
  ts: Float64Array | null;
  tlat: Float64Array | null;
  tlon: Float64Array | null;
}

interface NativeCourseEntry {
  handle: NativeCourseMarks | null;
  index: number;
  role: string;
  lat: number;
  lon: number;
  name: string;
}

/** The embind names of engine/course. */
export interface CourseModule {
  courseBuildCourseMarks(positions: NativePosition[], sequence: string[]): NativeCourseMarks;
  courseWalkCourse(
    course: NativeCourseEntry[],
    ts: Float64Array,
    lat: Float64Array,
    lon: Float64Array,
    cog: Float64Array | null,
    sog: Float64Array | null,
    options: Partial<RoundingOptions>,
  ): CourseWalk;
  courseMarkRoles(): MarkRole[];
  courseLetters(): Record<string, string[]>;
  courseRoleFallback(): Record<string, string>;
  courseMarkRoleLabel(role: string): string;
  courseMarkName(role: string): string;
  courseAbsAngleDiff(a: number, b: number): number;
  coursePlaybackStartTs(gunTs: number, firstTelemetryTs: number, fallbackTs: number): number;
  courseCountLegs(tracks: { isMark: boolean; isRC: boolean; hasWaypoints: boolean; leg: Float64Array }[]): LegCount;
  courseLegName(displayLeg: number, lastLeg: number, sourceLeg: number): string;
  courseOrdinal(n: number): string;
  courseScreenPositions(
    positions: { key: string; lat: number; lon: number; role: string | null }[],
    fleet: MotionColumns[],
    options: Partial<ScreenOptions>,
  ): Omit<PositionScreen, 'kept'> & { keptKeys: string[] };
  courseFleetExtentMeters(fleet: MotionColumns[]): number;
  courseMedianClosestApproach(lat: number, lon: number, fleet: MotionColumns[]): number | null;
  courseLargestPositionSpread(positions: { key: string; lat: number; lon: number; role: string | null }[]): number;
  courseCheckRolesAgainstSchema(
    roles: { sn: string; role: string }[],
    marks: { sn: string | null; type: string }[],
  ): Omit<RoleCheck, 'kept'> & { keptSns: string[] };
  courseDescribeDroppedRoles(dropped: readonly DroppedRole[]): string;
  courseDetectTurns(
    ts: Float64Array,
    lat: Float64Array,
    lon: Float64Array,
    cog: Float64Array,
    sog: Float64Array,
    options: Partial<ZoneScanOptions>,
  ): Turn[];
  courseScanRoundingZones(fleet: MotionColumns[], options: Partial<ZoneScanOptions>): RoundingZoneScan;
  courseMatchMarksToZones(
    devices: ({ sn: string; lat: number; lon: number } | null)[],
    zones: readonly RoundingZone[],
    radiusM: number,
  ): { zoneIndex: number | null; distM: number | null; rounded: boolean }[];
  courseCircularMeanDeg(directions: Float64Array): number | null;
  courseDefaults(): {
    ROUNDING_DEFAULTS: RoundingOptions;
    SCREEN_DEFAULTS: ScreenOptions;
    ZONE_SCAN_DEFAULTS: ZoneScanOptions;
  };
}

const mod = (): CourseModule => getModule<CourseModule>();

// --- Fixes ---------------------------------------------------------------------------------------------------------

const num = (v: unknown): number => (typeof v === 'number' ? v : NaN);

function isColumns(f: FixesInput): f is FixColumnsInput {
  return !Array.isArray(f) && (f as FixColumnsInput).ts instanceof Float64Array;
}

/** The fixes as typed columns; records are converted field by field (a missing or non-numeric value is NaN). */
export function toFixColumns(fixes: FixesInput): MotionColumns {
  if (isColumns(fixes)) {
    const n = fixes.ts.length;
    return { ts: fixes.ts, lat: fixes.lat, lon: fixes.lon, cog: fixes.cog ?? new Float64Array(n).fill(NaN), sog: fixes.sog ?? new Float64Array(n).fill(NaN) };
  }
  const list = fixes as readonly Pick<Waypoint, 'ts' | 'lat' | 'lon' | 'cog' | 'sog'>[];
  const n = list.length;
  const c = { ts: new Float64Array(n), lat: new Float64Array(n), lon: new Float64Array(n), cog: new Float64Array(n), sog: new Float64Array(n) };
  for (let i = 0; i < n; i++) {
    const w = list[i];
    c.ts[i] = num(w?.ts);
    c.lat[i] = num(w?.lat);
    c.lon[i] = num(w?.lon);
    c.cog[i] = num(w?.cog);
    c.sog[i] = num(w?.sog);
  }
  return c;
}

// --- Catalogues ----------------------------------------------------------------------------------------------------

let rolesCache: readonly MarkRole[] | null = null;
let lettersCache: Readonly<Record<string, readonly string[]>> | null = null;

/** The role catalogue in its order. */
export function markRoles(): readonly MarkRole[] {
  rolesCache ??= Object.freeze(mod().courseMarkRoles().map((r) => Object.freeze(r)));
  return rolesCache;
}

/** Course letter -> ordered role sequence, ending in "finish". */
export function courseLetters(): Readonly<Record<string, readonly string[]>> {
  if (!lettersCache) {
    const table: Record<string, readonly string[]> = Object.create(null);
    for (const [k, v] of Object.entries(mod().courseLetters())) table[k] = Object.freeze(v);
    lettersCache = Object.freeze(table);
  }
  return lettersCache;
}

/** The ordered roles of a course letter; null for an unknown letter (inherited object members never answer). */
export function courseLetterSequence(letter: string): readonly string[] | null {
  const table = courseLetters();
  return Object.prototype.hasOwnProperty.call(table, letter) ? table[letter] : null;
}

/** "Mark 1 — Windward", "Start line, pin end"; a role outside the catalogue is returned unchanged. */
export function markRoleLabel(role: string): string {
  return mod().courseMarkRoleLabel(String(role));
}

/** "Mark 1", "Mark 4 gate", ...; any other role names itself. */
export function courseMarkName(role: string): string {
  return mod().courseMarkName(String(role));
}

export function absAngleDiff(a: number, b: number): number {
  return mod().courseAbsAngleDiff(num(a), num(b));
}

/** Where the playhead starts (ms): two minutes before the gun but not before the first telemetry; see the engine. */
export function playbackStartTs(gunTs?: number | null, firstTelemetryTs?: number | null, fallbackTs?: number | null): number {
  return mod().coursePlaybackStartTs(num(gunTs), num(firstTelemetryTs), num(fallbackTs));
}

// --- Course marks and the walk -------------------------------------------------------------------------------------

// The engine's course stays alive while any of its marks does.
interface NativeRef {
  holder: { handle: NativeCourseMarks };
  index: number;
}
const nativeRefs = new WeakMap<CourseMark, NativeRef>();
const release =
  typeof FinalizationRegistry === 'undefined'
    ? null
    : new FinalizationRegistry<NativeCourseMarks>((handle) => handle.delete());

/**
 * Resolves a role sequence into positioned course marks (fallback roles, gate midpoints, one-ended gates). Roles that
 * resolve to nothing and "finish" are left out.
 * @example buildCourseMarks({ top: { lat, lon, sn: '101', track: cols } }, courseLetterSequence('L') ?? [])
 */
export function buildCourseMarks(
  positions: Readonly<Record<string, RolePosition | null | undefined>> | null | undefined,
  sequence: readonly string[],
): CourseMark[] {
  const native: NativePosition[] = [];
  for (const role of Object.keys(positions ?? {})) {
    const p = positions![role];
    if (!p) continue;
    const track = p.track ? toFixColumns(p.track) : null;
    native.push({
      role,
      lat: num(p.lat),
      lon: num(p.lon),
      sn: p.sn == null ? '' : String(p.sn),
      ts: track?.ts ?? null,
      tlat: track?.lat ?? null,
      tlon: track?.lon ?? null,
    });
  }
  const handle = mod().courseBuildCourseMarks(native, sequence.map(String));
  const holder = { handle };
  release?.register(holder, handle);
  const marks: CourseMark[] = [];
  for (let i = 0; i < handle.size(); i++) {
    const m = handle.mark(i)!;
    const mark: CourseMark = { role: m.role, lat: m.lat, lon: m.lon, name: m.name };
    if (m.hasPosAt) {
      const index = i;
      mark.posAt = (ts: number) => holder.handle.positionAt(index, num(ts));
    }
    nativeRefs.set(mark, { holder, index: i });
    marks.push(mark);
  }
  return marks;
}

/** The mark's position at a time: its `posAt` result when finite, else its own position when finite, else null. */
export function markPositionAt(mark: CourseMark | null | undefined, ts: number): LatLon | null {
  if (!mark) return null;
  const p = mark.posAt?.(ts);
  return isPosition(p) ? p : positionOf(mark);
}

/**
 * Walks one boat's fixes mark by mark along the course and records each rounding and the legs between them. Options
 * are laid over ROUNDING_DEFAULTS key by key. Marks made by buildCourseMarks keep their positions over time; other
 * marks stand at their `lat`, `lon`.
 */
export function walkCourse(
  fixes: FixesInput | null | undefined,
  course: readonly CourseMark[] | null | undefined,
  options: Partial<RoundingOptions> = {},
): CourseWalk {
  if (!fixes || !course || !Array.isArray(course) || course.length === 0) return { roundings: [], legs: [], reached: 0 };
  const entries: NativeCourseEntry[] = course.map((m) => {
    const ref = m ? nativeRefs.get(m) : undefined;
    return {
      handle: ref ? ref.holder.handle : null,
      index: ref ? ref.index : -1,
      role: m?.role == null ? '' : String(m.role),
      lat: num(m?.lat),
      lon: num(m?.lon),
      name: m?.name == null ? '' : String(m.name),
    };
  });
  const c = toFixColumns(fixes);
  return mod().courseWalkCourse(entries, c.ts, c.lat, c.lon, c.cog, c.sog, { ...ROUNDING_DEFAULTS, ...options });
}

// --- Leg counting and naming ---------------------------------------------------------------------------------------

/** The whole-numbered leg states that can count as a leg. */
export const LEG_STATES: readonly number[] = Object.freeze([1, 2, 3, 4]);

export interface LegCount {
  legs: number;
  sourceLegs: number[];
  fleetSize: number;
  need: number;
  boatsPerLeg: number[];
  assumed: boolean;
  note: string;
}

/** What countLegs reads of a track. */
export interface LegCountTrack {
  isMark?: boolean;
  isRC?: boolean;
  waypoints?: Waypoint[] | null;
}

export function boatsNeededForLeg(fleetSize: number): number {
  return fleetSize >= 3 ? 2 : 1;
}

/** Counts the legs the fleet sailed from the leg states on the competitors' fixes; a missing map counts as empty. */
export function countLegs(tracks: Readonly<Record<string, LegCountTrack | null | undefined>> | null | undefined): LegCount {
  const input: { isMark: boolean; isRC: boolean; hasWaypoints: boolean; leg: Float64Array }[] = [];
  for (const t of Object.values(tracks ?? {})) {
    if (!t) continue;
    const hasWaypoints = Array.isArray(t.waypoints);
    // The track's own columns (made once per build and kept beside it) carry the leg states.
    const leg = hasWaypoints ? trackColumns(t as BoatTrack).leg : new Float64Array(0);
    input.push({ isMark: Boolean(t.isMark), isRC: Boolean(t.isRC), hasWaypoints, leg });
  }
  return mod().courseCountLegs(input);
}

/** "1st Upwind", "Run to Gate", "Beat to Finish", "Run to Finish"; the source leg defaults to the display leg. */
export function legName(displayLeg: number, lastLeg: number, sourceLeg?: number | null): string {
  return mod().courseLegName(displayLeg, lastLeg, num(sourceLeg));
}

export function ordinal(n: number): string {
  return mod().courseOrdinal(n);
}

/** An object with the keys 1..legs, each the function applied to the leg, or else the value itself. */
export function perLegTable<T>(legs: number, value: T | ((leg: number) => T)): Record<number, T> {
  const table: Record<number, T> = {};
  for (let leg = 1; leg <= legs; leg++) {
    table[leg] = typeof value === 'function' ? (value as (leg: number) => T)(leg) : value;
  }
  return table;
}

/** Leg state at list position i -> display leg i + 1. */
export function legIndexByState(states: readonly number[]): Record<number, number> {
  const out: Record<number, number> = {};
  states.forEach((s, i) => {
    out[s] = i + 1;
  });
  return out;
}

// --- Screens of saved course data ----------------------------------------------------------------------------------

export interface ScreenOptions {
  /** Fraction of the course's size by which the fleet may miss a position. */
  scaleFraction: number;
  /** Smallest allowed miss distance (metres). */
  floorM: number;
  /** Fewest competitor tracks needed to run the screen. */
  minBoats: number;
}

/** @defaultValue of every key of screenPositions' options. */
export const SCREEN_DEFAULTS: Readonly<ScreenOptions> = Object.freeze({ scaleFraction: 0.06, floorM: 80, minBoats: 3 });

export interface SavedPosition {
  lat: number;
  lon: number;
  role?: string | null;
}

export interface PositionScreen<P = SavedPosition> {
  kept: Record<string, P>;
  dropped: { key: string; role: string | null; approachM: number }[];
  toleranceM: number;
  scaleM: number;
  checked: boolean;
  why: string;
}

export interface DroppedRole {
  sn: string;
  role: string;
  type: string;
  allowed: string[];
}

export interface RoleCheck {
  kept: Record<string, string>;
  dropped: DroppedRole[];
  checked: boolean;
  why: string;
}

/** What the role check reads of a course-definition mark. */
export interface SchemaMarkInput {
  sn?: unknown;
  achievement_type?: unknown;
}

function fleetInput(fleet: readonly (FixesInput | null | undefined)[] | null | undefined): MotionColumns[] {
  if (!Array.isArray(fleet)) return [];
  return fleet.filter((f): f is FixesInput => !!f && (Array.isArray(f) || isColumns(f))).map(toFixColumns);
}

function positionInput(positions: Readonly<Record<string, SavedPosition | null | undefined>> | null | undefined) {
  return Object.keys(positions ?? {}).map((key) => {
    const p = positions![key];
    return { key, lat: num(p?.lat), lon: num(p?.lon), role: typeof p?.role === 'string' ? p.role : null };
  });
}

/** Diagonal (metres) of the bounding box of every 25th fix of each list. */
export function fleetExtentMeters(fleet: readonly (FixesInput | null | undefined)[] | null | undefined): number {
  return mod().courseFleetExtentMeters(fleetInput(fleet));
}

/** Largest distance (metres) between two of the positions. */
export function largestPositionSpread(
  positions: Readonly<Record<string, SavedPosition | null | undefined>> | null | undefined,
): number {
  return mod().courseLargestPositionSpread(positionInput(positions));
}

/** Upper median over boats of each boat's closest approach (every 5th fix) to the position; null when none. */
export function medianClosestApproach(
  position: LatLon | null | undefined,
  fleet: readonly (FixesInput | null | undefined)[] | null | undefined,
): number | null {
  if (!isPosition(position) || !Array.isArray(fleet)) return null;
  return mod().courseMedianClosestApproach(position.lat, position.lon, fleetInput(fleet));
}

/** Asks the fleet's tracks whether boats sailed near each saved position; options over SCREEN_DEFAULTS. */
export function screenPositions<P extends SavedPosition>(
  positions: Readonly<Record<string, P | null | undefined>> | null | undefined,
  fleet: readonly (FixesInput | null | undefined)[] | null | undefined,
  options: Partial<ScreenOptions> = {},
): PositionScreen<P> {
  const r = mod().courseScreenPositions(positionInput(positions), fleetInput(fleet), { ...SCREEN_DEFAULTS, ...options });
  const kept: Record<string, P> = Object.create(null);
  for (const key of r.keptKeys) kept[key] = positions![key] as P;
  return { kept, dropped: r.dropped, toleranceM: r.toleranceM, scaleM: r.scaleM, checked: r.checked, why: r.why };
}

/** Tests each saved role against the course definition's `achievement_type` for the same device. */
export function checkRolesAgainstSchema(
  roles: Readonly<Record<string, string | null | undefined>> | null | undefined,
  marks: readonly (SchemaMarkInput | null | undefined)[] | null | undefined,
): RoleCheck {
  const input = Object.keys(roles ?? {}).map((sn) => ({ sn, role: typeof roles![sn] === 'string' ? roles![sn]! : '' }));
  const schema = (Array.isArray(marks) ? marks : [])
    .filter((m): m is SchemaMarkInput => !!m)
    .map((m) => ({
      sn: m.sn == null || m.sn === '' ? null : String(m.sn),
      type: typeof m.achievement_type === 'string' ? m.achievement_type : '',
    }));
  const r = mod().courseCheckRolesAgainstSchema(input, schema);
  const kept: Record<string, string> = Object.create(null);
  for (const sn of r.keptSns) kept[sn] = roles![sn] as string;
  return { kept, dropped: r.dropped, checked: r.checked, why: r.why };
}

/** One clause per dropped role, joined by "; "; empty for an empty or missing list. */
export function describeDroppedRoles(dropped: readonly DroppedRole[] | null | undefined): string {
  if (!Array.isArray(dropped) || dropped.length === 0) return '';
  return mod().courseDescribeDroppedRoles(dropped.map((d) => ({ ...d, sn: String(d.sn), allowed: [...d.allowed] })));
}

// --- Rounding zones from the fleet's turns -------------------------------------------------------------------------

export interface ZoneScanOptions {
  /** Seconds before and after a fix over which incoming and outgoing headings are averaged. */
  windowSec: number;
  /** Smallest heading change that counts as a turn (degrees). */
  minTurnDeg: number;
  /** A fix's own course over ground is its heading only at this speed or above (knots). */
  minSogKn: number;
  /** Turn candidates of one boat further apart than this (seconds) are separate turns. */
  separationSec: number;
  /** Zone radius as a fraction of the fleet's extent. */
  clusterFraction: number;
  /** Smallest zone radius (metres). */
  clusterFloorM: number;
  /** Fraction of the fleet that must have turned in a cluster for it to be a zone. */
  fleetFraction: number;
  /** Fewest boats for a zone, and fewest tracks for a scan. */
  minBoatsForZone: number;
  /** A pause longer than this fraction of a zone's time span separates two visits. */
  visitGapFraction: number;
  /** Smallest pause that separates two visits (seconds). */
  visitGapFloorSec: number;
}

/** @defaultValue of every key of detectTurns' and scanRoundingZones' options. */
export const ZONE_SCAN_DEFAULTS: Readonly<ZoneScanOptions> = Object.freeze({
  windowSec: 40,
  minTurnDeg: 55,
  minSogKn: 0.5,
  separationSec: 25,
  clusterFraction: 0.02,
  clusterFloorM: 35,
  fleetFraction: 0.3,
  minBoatsForZone: 3,
  visitGapFraction: 0.15,
  visitGapFloorSec: 240,
});

export interface Turn {
  ts: number;
  lat: number;
  lon: number;
  turnDeg: number;
  inDeg: number;
  outDeg: number;
}

export interface RoundingZone {
  id: number;
  lat: number;
  lon: number;
  boats: number;
  fleetShare: number;
  turns: number;
  medianTurnDeg: number;
  spreadM: number;
  visits: number;
}

export interface ZoneVisit {
  zoneId: number;
  lat: number;
  lon: number;
  ts: number;
  boats: number;
  medianTurnDeg: number;
  order: number;
}

export interface RoundingZoneScan {
  zones: RoundingZone[];
  /** Absent when the scan stopped early; read it only when `zones` is not empty. */
  visits?: ZoneVisit[];
  rejected: { lat: number; lon: number; boats: number }[];
  fleetSize: number;
  radiusM: number;
  extentM: number;
}

export interface ZoneMatch {
  sn: string | undefined;
  zone: RoundingZone | null;
  distM: number | null;
  rounded: boolean;
}

/** Direction (0..360) of the sum of the unit vectors of the finite entries; null when none or the sum is zero. */
export function circularMeanDeg(directions: readonly unknown[] | null | undefined): number | null {
  const list = Array.isArray(directions) ? directions : [];
  return mod().courseCircularMeanDeg(Float64Array.from(list, (d) => num(d)));
}

export { upperMedian } from '../core/numbers';

/** One boat's turns; options over ZONE_SCAN_DEFAULTS. */
export function detectTurns(fixes: FixesInput | null | undefined, options: Partial<ZoneScanOptions> = {}): Turn[] {
  if (!fixes) return [];
  const c = toFixColumns(fixes);
  return mod().courseDetectTurns(c.ts, c.lat, c.lon, c.cog, c.sog, { ...ZONE_SCAN_DEFAULTS, ...options });
}

/** Finds rounding zones from the competitors' turns; one fix list per competitor, in track order. */
export function scanRoundingZones(
  fleet: readonly (FixesInput | null | undefined)[] | null | undefined,
  options: Partial<ZoneScanOptions> = {},
): RoundingZoneScan {
  return mod().courseScanRoundingZones(fleetInput(fleet), { ...ZONE_SCAN_DEFAULTS, ...options });
}

/** Says for each mark device whether the fleet rounded it (nearest zone within twice the radius). */
export function matchMarksToZones(
  devices: readonly ({ sn?: unknown; lat?: unknown; lon?: unknown } | null | undefined)[],
  zones: readonly RoundingZone[] | null | undefined,
  radiusM: number,
): ZoneMatch[] {
  const list = Array.isArray(zones) ? zones : [];
  const input = devices.map((d) => (d ? { sn: d.sn == null ? '' : String(d.sn), lat: num(d.lat), lon: num(d.lon) } : null));
  const out = mod().courseMatchMarksToZones(input, list, num(radiusM));
  return out.map((m, i) => ({
    sn: devices[i] ? (devices[i]!.sn as string | undefined) : undefined,
    zone: m.zoneIndex === null ? null : list[m.zoneIndex],
    distM: m.distM,
    rounded: m.rounded,
  }));
}

/** The engine's own defaults (the page's copies above are checked against them). */
export function engineDefaults(): ReturnType<CourseModule['courseDefaults']> {
  return mod().courseDefaults();
}
