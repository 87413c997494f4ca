// Typed wrappers of the course engine (engine/course): mark roles and course letters, course marks and the course
// walk. Fixes go in as typed columns; a course built by the engine keeps its marks' positions over time in the engine
// and is released when the page lets go of its marks.
import type { CourseWalk, LatLon, Waypoint } from '../playback/types';
import { getModule } from './engine';

/** A catalogued mark role. `number` is "—" for a role without a mark number. */
export interface MarkRole {
  role: string;
  number: string;
  name: string;
  kind: 'rounding' | 'gate' | 'line' | 'display';
}

/** Fixes as typed columns (missing values NaN); `cog` and `sog` may be left out. */
export interface FixColumnsInput {
  ts: Float64Array;
  lat: Float64Array;
  lon: Float64Array;
  cog?: Float64Array | null;
  sog?: Float64Array | null;
}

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
  roundingDistM: 45,
  awayDeg: 90,
  nearDistM: 150,
  recedeM: 10,
  goneByM: 500,
  closedFraction: 0.5,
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
}

const mod = (): CourseModule => getModule<CourseModule>();

// --- Fixes ---------------------------------------------------------------------------------------------------------

const num = (v: unknown): number => (typeof v === 'number' ? v : NaN);

function isColumns(f: FixesInput): f is FixColumnsInput {
  return !Array.isArray(f) && (f as FixColumnsInput).ts instanceof Float64Array;
}

/** The fixes as typed columns; records are converted field by field (a missing or non-numeric value is NaN). */
export function toFixColumns(fixes: FixesInput): Required<FixColumnsInput> {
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
  if (p && Number.isFinite(p.lat) && Number.isFinite(p.lon)) return p;
  if (Number.isFinite(mark.lat) && Number.isFinite(mark.lon)) return { lat: mark.lat, lon: mark.lon };
  return null;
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
