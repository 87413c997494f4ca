// The two race files cut for reading rather than for loading back in full: the analysis file (one race, tracks
// thinned, with the start analysis) and the start-window file (2 minutes before the gun to 10 minutes after it at
// full resolution, with per-boat figures measured inside that window along the course axis).
import { AppConstants } from '../core/constants';
import { bearingDeg, distanceMeters, isFixPosition, isPosition, type LatLon } from '../core/geo';
import { isNum, roundTo, upperMedian } from '../core/numbers';
import { countSettledTackRuns, thinTrackIndices, type SideRun } from '../engine/export';
import type { PlaybackStreamService } from '../playback/stream-service';
import type { BoatTrack } from '../core/race-records';
import { trackColumns, type TrackColumns } from '../core/track-columns';
import type { StartAnalysis } from '../start/start-analysis';
import {
  boatRecord,
  derivedWindForExport,
  EXPORTED_BY,
  EXPORT_VERSION,
  exportMeta,
  legsForExport,
  nameParts,
  raceInfoBlock,
  type ExportStore,
} from './blocks';
import { fixesSlot, JsonFile } from './json-file';

export const AI_SAMPLING_NOTE =
  'Track thinned for size, except the final two minutes before the gun which are kept at 1 s. Every leg change and ' +
  'both endpoints are preserved. Analysis fields are complete and unmodified.';
export const CLIP_WINDOW_NOTE =
  'Start window only: 2 min before the gun to 10 min after. The rest of the race is NOT in this file — finishing ' +
  'order, full-race VMG and total distance are absent by design; say the file stops rather than estimating past ' +
  'it. Every per-boat figure in boat.window is measured inside this window alone.';
export const WINDOW_SAMPLING_NOTE =
  'Full 1 s resolution across the whole window — no thinning. The window is short enough not to need it.';
export const COURSE_AXIS_NOTE =
  'Upwind axis: bearing from the start line midpoint to the TOP MARK — its own GPS if the buoy tracks, or the ' +
  'position set by hand in the app if it does not. boat.window dmgAt5minM / dmgAt10minM are metres made good ' +
  'along this axis, and rankAt5min / rankAt10min rank progress along it (1 = furthest up the course). Note dmg is ' +
  'a projection: a boat far out to one side of the axis shows less progress than its straight-line distance to ' +
  'the mark, which is correct for ranking the beat but is not a measured distance to the mark.';
export const PINNED_NOTE =
  'No GPS fix inside the window. Position is the one set by hand in Selvane and is static — reliable as a mark ' +
  'location, but there is no track and no coverage figure for this device.';
export const START_RANKING = 'first to cross after the gun; boats over early rank behind clean starters';
export const NO_GUN_ALERT =
  'This race has no start gun, so a start window cannot be cut.\n\n' +
  'DoroZuded did not report a start time and no race_stage transition was found.';

/** Thinning intervals (ms). */
export const BOAT_INTERVAL_MS = 2000;
export const PRESTART_INTERVAL_MS = 1000;
export const PRESTART_WINDOW_MS = 120000;
export const MARK_INTERVAL_MS = 60000;
/** The start window, from the gun (ms). */
export const WINDOW_FROM_MS = -120000;
export const WINDOW_TO_MS = 600000;
const WINDOW_SECONDS = (WINDOW_TO_MS - WINDOW_FROM_MS) / 1000;
/** A silence between two fixes longer than this is uncovered time (s). */
const GAP_SEC = 20;
const SERIES_STEP_S = 30;
const KNOTS_PER_MPS = 1.94384;

// ---------------------------------------------------------------------------------------------------------------
// Tacks.

export const SETTLED_TACK_DEFAULTS = { settleMs: 25000, upwindLimitDeg: 100, minSogKn: 1.5 };

export interface SettledTackCount {
  tacks: number;
  runs: SideRun[];
  method: string;
}

/** Tacks from settled headings about the course axis; null without an axis or a fix list. */
export function countSettledTacks(
  fixes: unknown,
  axisDeg: number | null | undefined,
  options: Partial<typeof SETTLED_TACK_DEFAULTS> = {},
): SettledTackCount | null {
  if (!isNum(axisDeg) || !Array.isArray(fixes)) return null;
  const o = { ...SETTLED_TACK_DEFAULTS, ...options };
  const n = fixes.length;
  const ts = new Float64Array(n);
  const cog = new Float64Array(n);
  const sog = new Float64Array(n);
  fixes.forEach((f: { ts?: unknown; cog?: unknown; sog?: unknown } | null, i) => {
    ts[i] = isNum(f?.ts) ? f.ts : NaN;
    cog[i] = isNum(f?.cog) ? f.cog : NaN;
    sog[i] = isNum(f?.sog) ? f.sog : NaN;
  });
  return { ...countSettledTackRuns(ts, cog, sog, axisDeg, o), method: tackMethod(o.settleMs) };
}

function tackMethod(settleMs: number): string {
  const s = settleMs / 1000;
  return (
    `settled headings: the boat held one side of the course axis for ${s} s before and after the turn. Good to ` +
    `about plus or minus one. Two tacks inside ${s} s read as one.`
  );
}

// ---------------------------------------------------------------------------------------------------------------
// Shared.

export interface AnalysisFileContext {
  store: ExportStore;
  service: PlaybackStreamService;
  now: Date;
  /** The start analysis of the race on screen; may throw. */
  computeStartAnalysis(): StartAnalysis | null;
}

/** The first index whose time is at least `t` (cols.n when none). */
function lowerBound(ts: Float64Array, t: number, from = 0, to = ts.length): number {
  let lo = from;
  let hi = to;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (ts[mid] < t) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

/** The first index whose time is after `t`. */
function upperBound(ts: Float64Array, t: number, from = 0, to = ts.length): number {
  let lo = from;
  let hi = to;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (ts[mid] <= t) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

/** Thinning of fixes [from, to) of the columns, as indices into the whole list. */
function thinRange(cols: TrackColumns, from: number, to: number, intervalMs: number): number[] {
  if (to <= from) return [];
  const kept = thinTrackIndices(cols.ts.subarray(from, to), cols.leg.subarray(from, to), intervalMs);
  return Array.from(kept, (i) => i + from);
}

function startAnalysisBlock(ctx: AnalysisFileContext, failureLog: string, axisDeg?: number | null): Record<string, unknown> | null {
  let sa: StartAnalysis | null;
  try {
    sa = ctx.computeStartAnalysis();
  } catch (err) {
    console.warn(failureLog, err instanceof Error ? err.message : err);
    return null;
  }
  if (!sa || !Array.isArray(sa.boats) || sa.boats.length === 0) return null;
  let bias: Record<string, unknown> | null = sa.bias ? { ...sa.bias } : null;
  if (bias && axisDeg !== undefined) bias = { ...bias, fleetMeasuredAxisDeg: isNum(axisDeg) ? roundTo(axisDeg, 1) : null };
  return {
    gunTs: sa.gunTs ?? null,
    line: sa.line ? { rc: sa.line.rc, pin: sa.line.pin } : null,
    bias,
    ranking: START_RANKING,
    boats: sa.boats,
  };
}

const isMarkLike = (t: BoatTrack): boolean => !!(t.isMark || t.isRC);

export interface BuiltFile {
  file: JsonFile;
  root: Record<string, unknown>;
  name: string;
}

// ---------------------------------------------------------------------------------------------------------------
// The analysis file.

export function buildAiFile(ctx: AnalysisFileContext): BuiltFile & { rawFixes: number; keptFixes: number } {
  const { store: s, service } = ctx;
  const gunRaw = s.get('raceInfo')?.gunTs;
  const gun = isNum(gunRaw) && gunRaw !== 0 ? gunRaw : null;
  const file = new JsonFile(0);
  const boats: Record<string, unknown> = {};
  let read = 0;
  let written = 0;
  for (const id in service.boatTracks) {
    const t = service.boatTracks[id];
    const cols = trackColumns(t);
    const markLike = isMarkLike(t);
    const finish = !markLike && isNum(t.finishTs) && t.finishTs !== 0 ? t.finishTs : null;
    const cut = finish === null ? cols.n : upperBound(cols.ts, finish);
    read += cut;
    let kept = thinRange(cols, 0, cut, markLike ? MARK_INTERVAL_MS : BOAT_INTERVAL_MS);
    if (gun !== null && !markLike) {
      const lo = lowerBound(cols.ts, gun - PRESTART_WINDOW_MS, 0, cut);
      const hi = upperBound(cols.ts, gun, lo, cut);
      const inside = thinRange(cols, lo, hi, PRESTART_INTERVAL_MS);
      if (inside.length > 0) kept = [...kept.filter((i) => i < lo || i >= hi), ...inside].sort((a, b) => a - b);
    }
    written += kept.length;
    boats[id] = {
      ...boatRecord(t, id),
      waypoints: file.slot(fixesSlot(t.waypoints, 'thinned', { indices: Uint32Array.from(kept) }, t)),
    };
  }
  const root = {
    meta: exportMeta(s, ctx.now, {
      exportVersion: EXPORT_VERSION.ai,
      exportedBy: EXPORTED_BY.v2,
      trackSampling: {
        boatIntervalMs: BOAT_INTERVAL_MS,
        prestartIntervalMs: PRESTART_INTERVAL_MS,
        prestartWindowMs: PRESTART_WINDOW_MS,
        markIntervalMs: MARK_INTERVAL_MS,
        coordinateDecimals: 6,
        note: AI_SAMPLING_NOTE,
      },
      fixesInSource: read,
      fixesInFile: written,
    }),
    course: s.get('course') ?? null,
    raceInfo: raceInfoBlock(s),
    legs: legsForExport(service),
    derivedWind: derivedWindForExport(s),
    startAnalysis: startAnalysisBlock(ctx, 'Start analysis unavailable for this race:'),
    boatAnalysis: boats,
  };
  const p = nameParts(s, ctx.now);
  return { file, root, name: `selvane_AI_${p.event}_${p.division}_race${p.raceNumber}_${p.date}.json`, rawFixes: read, keptFixes: written };
}

// ---------------------------------------------------------------------------------------------------------------
// The start-window file.

/** Whole-race results left out of the start-window file's boat records. */
export const WHOLE_RACE_FIELDS = [
  'finishRank', 'finishTs', 'finishDeltaMeters', 'finishDeltaSeconds', 'isDNF', 'legVmg', 'legDistMeters',
  'legMadeGoodMeters', 'legDebrief', 'legWindows', 'totalDistMeters', 'overallVmg', 'mVmg', 'coveragePct',
  'longestGapSec', 'unmeasuredLegs', 'leg2StartSide',
];

export interface CourseAxis {
  bearingDeg: number;
  source: string;
  topMark: { sn: string; lat: number; lon: number; distanceFromStartLineM: number } | null;
  note: string;
}

interface Axis {
  deg: number;
  mid: LatLon;
  top: LatLon | null;
  record: CourseAxis;
}

function courseAxis(service: PlaybackStreamService, gun: number, to: number): Axis | null {
  let rc: LatLon | null = null;
  let pin: LatLon | null = null;
  const tracks = service.boatTracks;
  for (const id in tracks) {
    const t = tracks[id];
    const isRc = t.semanticRole === 'rc' || t.isRC;
    if (!isRc && t.semanticRole !== 'pin') continue;
    const p = service.getWaypointAtTs(id, gun);
    if (!isPosition(p)) continue;
    if (isRc) rc = p;
    else pin = p;
  }
  if (!rc || !pin) return null;
  const mid = { lat: (rc.lat + pin.lat) / 2, lon: (rc.lon + pin.lon) / 2 };
  const topId = Object.keys(tracks).find((id) => tracks[id].semanticRole === 'top');
  if (topId !== undefined) {
    const p = service.getWaypointAtTs(topId, gun);
    if (isFixPosition(p)) {
      const deg = bearingDeg(mid.lat, mid.lon, p.lat, p.lon);
      return {
        deg,
        mid,
        top: p,
        record: {
          bearingDeg: roundTo(deg, 1),
          source: `top mark (sn ${topId})`,
          topMark: { sn: topId, lat: p.lat, lon: p.lon, distanceFromStartLineM: Math.round(distanceMeters(mid.lat, mid.lon, p.lat, p.lon)) },
          note: COURSE_AXIS_NOTE,
        },
      };
    }
  }
  const firsts: LatLon[] = [];
  const lasts: LatLon[] = [];
  for (const id in tracks) {
    const t = tracks[id];
    if (isWindowMarkLike(t)) continue;
    const cols = trackColumns(t);
    const lo = lowerBound(cols.ts, gun);
    const hi = upperBound(cols.ts, to, lo);
    if (hi - lo < 10) continue;
    firsts.push({ lat: cols.lat[lo], lon: cols.lon[lo] });
    lasts.push({ lat: cols.lat[hi - 1], lon: cols.lon[hi - 1] });
  }
  if (firsts.length < 3) return null;
  const med = (ps: LatLon[]): LatLon => ({ lat: upperMedian(ps.map((p) => p.lat)) ?? NaN, lon: upperMedian(ps.map((p) => p.lon)) ?? NaN });
  const a = med(firsts);
  const b = med(lasts);
  if (!(distanceMeters(a.lat, a.lon, b.lat, b.lon) >= 200)) return null;
  const deg = bearingDeg(mid.lat, mid.lon, b.lat, b.lon);
  return {
    deg,
    mid,
    top: null,
    record: { bearingDeg: roundTo(deg, 1), source: 'fleet net displacement over the window (no top mark assigned)', topMark: null, note: COURSE_AXIS_NOTE },
  };
}

const isWindowMarkLike = (t: BoatTrack): boolean => !!(t.isMark || t.isRC || t.semanticRole === 'repeater');

/** Metres made good along the axis from the line's midpoint, in a flat frame at the midpoint. */
function progressOf(axis: Axis, lat: number, lon: number): number {
  const k = AppConstants.METRES_PER_DEG_LAT;
  const east = (lon - axis.mid.lon) * k * Math.cos((axis.mid.lat * Math.PI) / 180);
  const north = (lat - axis.mid.lat) * k;
  const rad = (axis.deg * Math.PI) / 180;
  return east * Math.sin(rad) + north * Math.cos(rad);
}

type Rec = Record<string, unknown>;

function windowStats(cols: TrackColumns, lo: number, hi: number, from: number, to: number, gun: number, axis: Axis | null,
  boat: boolean): { stats: Rec; series: Rec[] } {
  let uncovered = (cols.ts[lo] - from) / 1000 + (to - cols.ts[hi - 1]) / 1000;
  let longest = 0;
  for (let i = lo + 1; i < hi; i++) {
    const gap = (cols.ts[i] - cols.ts[i - 1]) / 1000;
    if (gap > GAP_SEC) uncovered += gap;
    if (gap > longest) longest = gap;
  }
  const stats: Rec = { coveragePct: Math.round(100 * (1 - uncovered / WINDOW_SECONDS)), longestGapSec: Math.round(longest) };
  const series: Rec[] = [];
  if (!boat) return { stats, series };

  const top = axis?.top ?? null;
  const after = lowerBound(cols.ts, gun, lo, hi);
  let dist = 0;
  for (let i = after + 1; i < hi; i++) dist += distanceMeters(cols.lat[i - 1], cols.lon[i - 1], cols.lat[i], cols.lon[i]);
  stats.distM = Math.round(dist);
  // The last window fix at or before a moment, or -1.
  const lastAt = (t: number): number => upperBound(cols.ts, t, lo, hi) - 1;
  const progress = (i: number): number | null => (axis ? Math.round(progressOf(axis, cols.lat[i], cols.lon[i])) : null);
  const toTop = (i: number): number => Math.round(distanceMeters(cols.lat[i], cols.lon[i], top!.lat, top!.lon));
  const at5 = lastAt(gun + 5 * 60000);
  const at10 = lastAt(gun + 10 * 60000);
  stats.dmgAt5minM = at5 >= 0 ? progress(at5) : null;
  stats.dmgAt10minM = at10 >= 0 ? progress(at10) : null;
  if (top) {
    stats.distToTopAt5minM = at5 >= 0 ? toTop(at5) : null;
    stats.distToTopAt10minM = at10 >= 0 ? toTop(at10) : null;
  }
  for (let t = WINDOW_FROM_MS / 1000; t <= WINDOW_TO_MS / 1000; t += SERIES_STEP_S) {
    const moment = gun + t * 1000;
    const i = lastAt(moment);
    if (i < 0 || cols.ts[i] < moment - SERIES_STEP_S * 1000) continue;
    const p: Rec = { t, lat: roundTo(cols.lat[i], 5), lon: roundTo(cols.lon[i], 5) };
    if (isNum(cols.sog[i])) p.sog = roundTo(cols.sog[i], 2);
    if (isNum(cols.cog[i])) p.cog = Math.round(cols.cog[i]);
    if (axis) p.dmgM = progress(i);
    if (top) p.distToTopM = toTop(i);
    series.push(p);
  }
  stats.series30s = series;
  if (axis && hi - after >= 2) {
    const secs = (cols.ts[hi - 1] - cols.ts[after]) / 1000;
    stats.vmgUpKn = secs > 0
      ? roundTo(((progressOf(axis, cols.lat[hi - 1], cols.lon[hi - 1]) - progressOf(axis, cols.lat[after], cols.lon[after])) / secs) * KNOTS_PER_MPS, 2)
      : null;
  }
  if (axis) {
    const fixes = [];
    for (let i = after; i < hi; i++) fixes.push({ ts: cols.ts[i], cog: cols.cog[i], sog: cols.sog[i] });
    const counted = countSettledTacks(fixes, axis.deg)!;
    stats.tacks = counted.tacks;
    stats.tacksMethod = counted.method;
  } else {
    stats.tacks = null;
  }
  let sum = 0;
  let count = 0;
  let max = -Infinity;
  for (let i = after; i < hi; i++) {
    const v = cols.sog[i];
    if (!isNum(v)) continue;
    sum += v;
    count++;
    if (v > max) max = v;
  }
  if (count > 0) {
    stats.avgSogKn = roundTo(sum / count, 2);
    stats.maxSogKn = roundTo(max, 2);
  }
  return { stats, series };
}

/** Ranks by a value, largest first; equal values keep their order. */
function rankBy<T>(items: T[], value: (x: T) => unknown, set: (x: T, rank: number) => void): void {
  items
    .map((x, i) => ({ x, i, v: value(x) }))
    .filter((e): e is { x: T; i: number; v: number } => isNum(e.v))
    .sort((a, b) => b.v - a.v || a.i - b.i)
    .forEach((e, k) => set(e.x, k + 1));
}

export function buildStartWindowFile(ctx: AnalysisFileContext): (BuiltFile & { boats: number; medianCoverage: number | null }) | null {
  const { store: s, service } = ctx;
  const gunRaw = s.get('raceInfo')?.gunTs;
  if (!isNum(gunRaw) || gunRaw === 0) return null;
  const gun = gunRaw;
  const from = gun + WINDOW_FROM_MS;
  const to = gun + WINDOW_TO_MS;
  const axis = courseAxis(service, gun, to);
  const file = new JsonFile(0);
  const boats: Record<string, Rec> = {};
  const competitors: { window: Rec; series: Rec[] }[] = [];
  let read = 0;
  let written = 0;
  for (const id in service.boatTracks) {
    const t = service.boatTracks[id];
    const cols = trackColumns(t);
    const markLike = isWindowMarkLike(t);
    read += cols.n;
    const lo = lowerBound(cols.ts, from);
    const hi = upperBound(cols.ts, to, lo);
    const record = boatRecord(t, id);
    for (const k of WHOLE_RACE_FIELDS) delete record[k];
    if (hi <= lo) {
      if (!markLike) continue;
      const p = service.getWaypointAtTs(id, gun);
      if (!isFixPosition(p)) continue;
      written += 1;
      boats[id] = {
        ...record,
        positionSource: 'pinned',
        window: { coveragePct: null, longestGapSec: null, note: PINNED_NOTE },
        waypoints: [{ ts: gun, lat: p.lat, lon: p.lon }],
      };
      continue;
    }
    const kept = thinRange(cols, lo, hi, markLike ? MARK_INTERVAL_MS : PRESTART_INTERVAL_MS);
    written += kept.length;
    const { stats, series } = windowStats(cols, lo, hi, from, to, gun, axis, !markLike);
    boats[id] = {
      ...record,
      window: stats,
      waypoints: file.slot(fixesSlot(t.waypoints, 'thinned', { indices: Uint32Array.from(kept) }, t)),
    };
    if (!markLike && record.semanticRole === 'competitor') competitors.push({ window: stats, series });
  }
  rankBy(competitors, (c) => c.window.dmgAt5minM, (c, r) => (c.window.rankAt5min = r));
  rankBy(competitors, (c) => c.window.dmgAt10minM, (c, r) => (c.window.rankAt10min = r));
  const byT = new Map<number, Rec[]>();
  for (const c of competitors)
    for (const p of c.series) {
      const list = byT.get(p.t as number) ?? [];
      list.push(p);
      byT.set(p.t as number, list);
    }
  for (const list of byT.values()) rankBy(list, (p) => p.dmgM, (p, r) => (p.rank = r));

  const info = raceInfoBlock(s);
  const root = {
    meta: exportMeta(s, ctx.now, {
      exportVersion: EXPORT_VERSION.startWindow,
      exportedBy: EXPORTED_BY.v2,
      clipWindow: { from, to, fromRelGunSec: WINDOW_FROM_MS / 1000, toRelGunSec: WINDOW_TO_MS / 1000, note: CLIP_WINDOW_NOTE },
      courseAxis: axis?.record ?? null,
      trackSampling: { boatIntervalMs: PRESTART_INTERVAL_MS, markIntervalMs: MARK_INTERVAL_MS, coordinateDecimals: 6, note: WINDOW_SAMPLING_NOTE },
      fixesInSource: read,
      fixesInFile: written,
    }),
    course: s.get('course') ?? null,
    raceInfo: { ...info, gunTs: gun },
    legs: legsForExport(service),
    derivedWind: derivedWindForExport(s),
    startAnalysis: startAnalysisBlock(ctx, 'Start analysis unavailable:', axis ? axis.deg : null),
    boatAnalysis: boats,
  };
  const covs = competitors.map((c) => c.window.coveragePct).filter(isNum);
  const p = nameParts(s, ctx.now);
  return {
    file,
    root,
    name: `selvane_AI_${p.event}_${p.division}_race${p.raceNumber}_START_${p.date}.json`,
    boats: competitors.length,
    medianCoverage: covs.length ? upperMedian(covs) : null,
  };
}
