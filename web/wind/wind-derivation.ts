// wind-derivation: wind direction and speed from the fleet's tacks and gybes, and the per-tick questions answered
// from the result (local wind, wind at a time, a boat's wind angle, settled course). The work runs in the engine:
// tracks and the derived wind are copied there once and kept under handles.
import { angleDiff } from '../core/geo';
import {
  adoptModel, createModel, engineWind, knownModel, nanToNull, numOrNaN, residentTrack, scratch,
} from '../engine/wind';
import { roundTo } from '../core/numbers';
import { flattenRows, getPolar } from './polar-store';
import { fixColumnsOf } from './track-columns';
import type { BoatWind, DerivedWind, LocalWind, SettledCourse, WindTrackLike } from '../core/wind-records';

export interface EstimateWindOptions {
  className?: string | null;
  stepSec?: number;
  halfWindowSec?: number;
  minSamples?: number;
}
/** Legs beyond this number are not searched (a course of 20 laps has 40). */
const MAX_WIND_LEGS = 40;
export const ESTIMATE_DEFAULTS = { className: null, stepSec: 120, halfWindowSec: 300, minSamples: 6 };
export const LOCAL_WIND_DEFAULTS = { distScaleM: 500, timeScaleSec: 240, minWeight: 2.5, localWeight: 1.5, localDistM: 900 };
export const SETTLED_DEFAULTS = { windowSec: 20, maxTurnDeg: 12, minPerHalf: 3 };

const missing = (v: unknown): boolean => v === null || v === undefined || Number.isNaN(v);
// Never -0: the figure is written out.
const round1 = (v: number): number => roundTo(v, 1) || 0;

export { angleDiff };

/** Direction of the sum of unit vectors, 0 to 360; null when both sums are exactly 0. */
export function circMean(directions: ArrayLike<number>): number | null {
  let s = 0;
  let c = 0;
  for (let i = 0; i < directions.length; i++) {
    s += Math.sin((directions[i] * Math.PI) / 180);
    c += Math.cos((directions[i] * Math.PI) / 180);
  }
  if (s === 0 && c === 0) return null;
  return ((Math.atan2(s, c) * 180) / Math.PI + 360) % 360;
}

export function twaFromCog(cog: number | null | undefined, twd: number | null | undefined): number | null {
  if (missing(cog) || missing(twd)) return null;
  return round1(angleDiff(twd as number, cog as number));
}

export function tackFromTwa(twa: number | null | undefined): 'starboard' | 'port' | null {
  if (missing(twa)) return null;
  return (twa as number) > 0 ? 'starboard' : 'port';
}

type Tracks = Record<string, WindTrackLike> | Map<string, WindTrackLike>;
const entries = (tracks: Tracks): WindTrackLike[] =>
  tracks instanceof Map ? [...tracks.values()] : Object.values(tracks);

function legTime(v: unknown): number {
  return typeof v === 'number' && v !== 0 ? v : NaN;
}

// The start line's ends and the windward mark, whose bearing at the gun tells the engine the upwind end of the
// wind's axis whatever the fleet sailed after the gun.
const PIN_END = 4, COMMITTEE_END = 8, WINDWARD_MARK = 16;
function courseRoleFlag(t: WindTrackLike): number {
  const role = t.semanticRole, sail = String(t.sailNum ?? '');
  if (role === 'pin' || ['Pin end', 'Pin Mark', 'Pin'].includes(sail)) return PIN_END;
  if (role === 'rc' || sail === 'Race Committee' || sail === 'Start Committee') return COMMITTEE_END;
  return role === 'top' ? WINDWARD_MARK : 0;
}

export function estimateWind(boatTracks: Tracks | null | undefined, gunTs: number | null | undefined,
  options: EstimateWindOptions = {}): DerivedWind | null {
  if (!boatTracks || !gunTs) return null;
  const list = entries(boatTracks);
  if (!list.length) return null;
  const o = { ...ESTIMATE_DEFAULTS, ...options };
  const handles = new Int32Array(list.length);
  const flags = new Uint8Array(list.length);
  // Every leg a track has (at least four): which ones are beats the engine tells from the courses sailed.
  let legCount = 4;
  for (const t of list) {
    for (const k in t.legWindows ?? {}) {
      const leg = Math.floor(Number(k));
      if (leg > legCount && leg <= MAX_WIND_LEGS) legCount = leg;
    }
  }
  const legs = new Float64Array(list.length * legCount * 2).fill(NaN);
  const sails: string[] = [];
  list.forEach((t, i) => {
    const cols = fixColumnsOf(t);
    handles[i] = cols ? residentTrack(cols) : 0;
    flags[i] = (t.isMark ? 1 : 0) | (t.isRC ? 2 : 0) | courseRoleFlag(t);
    sails.push(String(t.sailNum ?? ''));
    for (let leg = 1; leg <= legCount; leg++) {
      const w = t.legWindows?.[leg];
      legs[(i * legCount + leg - 1) * 2] = legTime(w?.start);
      legs[(i * legCount + leg - 1) * 2 + 1] = legTime(w?.end);
    }
  });
  const polar = o.className ? getPolar(o.className) : null;
  const range = polar?.windRangeMeasuredKn;
  const enginePolar = polar
    ? {
        cls: String(polar.class), source: String(polar.source ?? ''), edited: !!polar.edited,
        rangeLo: Array.isArray(range) ? range[0] : NaN, rangeHi: Array.isArray(range) ? range[1] : NaN,
        rows: flattenRows(polar.rows as Record<string, unknown>[]),
      }
    : null;
  const r = engineWind().windEstimate(handles, flags, legs, sails, gunTs, o.stepSec, o.halfWindowSec, o.minSamples, enginePolar);
  const wind = r.wind as DerivedWind | null;
  if (wind && r.model) adoptModel(wind, r.model);
  return wind;
}

/** The resident copy of a derived wind (made on first use for one that came from a file or the other window). */
function modelOf(dw: DerivedWind): number {
  const known = knownModel(dw);
  if (known !== undefined) return known;
  const tacks = dw.manoeuvres?.tacks ?? [];
  const series = dw.series ?? [];
  const col = <T>(xs: T[], f: (x: T) => unknown) => Float64Array.from(xs, (x) => numOrNaN(f(x)));
  const h = createModel({
    twd: numOrNaN(dw.twd),
    tacks: { ts: col(tacks, (t) => t.ts), lat: col(tacks, (t) => t.lat), lon: col(tacks, (t) => t.lon), twd: col(tacks, (t) => t.twd) },
    steps: { t: col(series, (s) => s.tSec), twd: col(series, (s) => s.twdTacks), tws: col(series, (s) => s.twsKn) },
  });
  adoptModel(dw, h);
  return h;
}

export function localWindAt(dw: DerivedWind | null | undefined, lat: number | null | undefined,
  lon: number | null | undefined, ts: number | null | undefined,
  options: Partial<typeof LOCAL_WIND_DEFAULTS> = {}): LocalWind | null {
  if (!dw || !dw.manoeuvres?.tacks?.length || missing(lat) || missing(lon) || !ts) return null;
  const o = { ...LOCAL_WIND_DEFAULTS, ...options };
  const ok = engineWind().windLocalAt(modelOf(dw), lat as number, lon as number, ts, o.distScaleM, o.timeScaleSec,
    o.minWeight, o.localWeight, o.localDistM);
  if (!ok) return null;
  const s = scratch();
  return { twd: s[0], weight: s[1], n: s[2], medianDistM: s[3], spreadDeg: s[4], local: s[5] === 1 };
}

export function twdAt(dw: DerivedWind | null | undefined, tSec: number): number | null {
  return dw ? nanToNull(engineWind().windTwdAt(modelOf(dw), tSec)) : null;
}
export function twsAt(dw: DerivedWind | null | undefined, tSec: number): number | null {
  return dw ? nanToNull(engineWind().windTwsAt(modelOf(dw), tSec)) : null;
}
export function shiftAt(dw: DerivedWind | null | undefined, tSec: number): number | null {
  return dw ? nanToNull(engineWind().windShiftAt(modelOf(dw), tSec)) : null;
}

export function courseSettled(track: WindTrackLike | null | undefined, ts: number | null | undefined,
  options: Partial<typeof SETTLED_DEFAULTS> = {}): SettledCourse | null {
  const cols = fixColumnsOf(track);
  if (!cols || !ts) return null;
  const o = { ...SETTLED_DEFAULTS, ...options };
  if (!engineWind().windCourseSettled(residentTrack(cols), ts, o.windowSec, o.maxTurnDeg, o.minPerHalf)) return null;
  const s = scratch();
  return { settled: s[0] === 1, turnDeg: s[1], cog: s[2], n: s[3] };
}

export function boatWindAt(dw: DerivedWind | null | undefined, track: WindTrackLike | null | undefined,
  ts: number, gunTs: number): BoatWind {
  const cols = fixColumnsOf(track);
  engineWind().windBoatAt(dw ? modelOf(dw) : 0, cols ? residentTrack(cols) : 0, ts, gunTs);
  const s = scratch();
  return {
    twd: nanToNull(s[0]), tws: nanToNull(s[1]), cog: nanToNull(s[2]), twa: nanToNull(s[3]),
    tack: Number.isNaN(s[4]) ? null : s[4] > 0 ? 'starboard' : 'port', shift: nanToNull(s[5]),
  };
}

/** The module's table of operations, in its documented order. */
export const windDerivation = {
  angleDiff,
  boatWindAt,
  circMean,
  courseSettled,
  estimateWind,
  localWindAt,
  shiftAt,
  tackFromTwa,
  twaFromCog,
  twdAt,
  twsAt,
};
