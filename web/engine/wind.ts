// Typed wrappers of engine/wind. Tracks' fix columns and derived winds are copied into the engine once and kept
// there under handles, so the per-tick calls (local wind, settled course, a boat's wind) pass scalars only.
import type { MotionColumns } from '../core/fix-columns';
import { getModule } from './engine';

/** The embind names of engine/wind. */
export interface WindModule {
  polarShipped(): Record<string, unknown>[];
  polarFindShipped(classKey: string): number;
  polarMerge(shippedIndex: number, storedRows: Float64Array): {
    rows: Record<string, unknown>[];
    editedRows: number;
    tableRangeKn: [number, number];
    windRangeMeasuredKn: [number, number];
  };
  polarTargetsAt(rows: Float64Array, tws: number): { copyOf?: number; extrapolated?: boolean; row?: Record<string, unknown> } | null;
  polarRead(rows: Float64Array, route: number, value: number): Record<string, unknown> | null;
  polarBracket(rows: Float64Array, field: number, value: number, tolerance: number): Record<string, unknown> | null;
  windTrackCreate(ts: Float64Array, lat: Float64Array, lon: Float64Array, sog: Float64Array, cog: Float64Array): number;
  windTrackDelete(handle: number): void;
  windEstimate(
    tracks: Int32Array, flags: Uint8Array, legs: Float64Array, sails: string[], gunTs: number,
    stepSec: number, halfWindowSec: number, minSamples: number, polar: EnginePolar | null,
  ): { wind: Record<string, unknown> | null; model: number };
  windModelCreate(
    twd: number, tackTs: Float64Array, tackLat: Float64Array, tackLon: Float64Array, tackTwd: Float64Array,
    stepT: Float64Array, stepTwd: Float64Array, stepTws: Float64Array,
  ): number;
  windModelDelete(handle: number): void;
  windScratch(): Float64Array;
  windLocalAt(model: number, lat: number, lon: number, ts: number, distScaleM: number, timeScaleSec: number,
    minWeight: number, localWeight: number, localDistM: number): boolean;
  windTwdAt(model: number, tSec: number): number;
  windTwsAt(model: number, tSec: number): number;
  windShiftAt(model: number, tSec: number): number;
  windCourseSettled(track: number, ts: number, windowSec: number, maxTurnDeg: number, minPerHalf: number): boolean;
  windBoatAt(model: number, track: number, ts: number, gunTs: number): void;
}

/** A polar as the derivation reads it: rows flattened eight numeric fields per row. */
export interface EnginePolar {
  cls: string;
  source: string;
  edited: boolean;
  rangeLo: number;
  rangeHi: number;
  rows: Float64Array;
}

const mod = (): WindModule => getModule<WindModule>();

/** JavaScript's missing values (null, undefined, non-numbers) as NaN. */
export const numOrNaN = (v: unknown): number => (typeof v === 'number' ? v : NaN);
export const nanToNull = (v: number): number | null => (Number.isNaN(v) ? null : v);

let scratchView: Float64Array | null = null;
/** The engine's small result area; a grown memory detaches the old view, so it is fetched again then. */
export function scratch(): Float64Array {
  if (!scratchView || scratchView.length === 0) scratchView = mod().windScratch();
  return scratchView;
}

// Handles are freed when the page lets go of the record they copy.
const freeTrack = new FinalizationRegistry<number>((h) => mod().windTrackDelete(h));
const freeModel = new FinalizationRegistry<number>((h) => mod().windModelDelete(h));
const trackHandles = new WeakMap<object, { handle: number; n: number }>();
const modelHandles = new WeakMap<object, number>();

/** The resident copy of a track's columns (created on first use; keyed by the columns' ts array). */
export function residentTrack(cols: MotionColumns): number {
  const known = trackHandles.get(cols.ts);
  if (known && known.n === cols.ts.length) return known.handle;
  const handle = mod().windTrackCreate(cols.ts, cols.lat, cols.lon, cols.sog, cols.cog);
  trackHandles.set(cols.ts, { handle, n: cols.ts.length });
  freeTrack.register(cols.ts, handle);
  return handle;
}

/** Associates a derived-wind record with a resident model made for it. */
export function adoptModel(record: object, handle: number): void {
  modelHandles.set(record, handle);
  freeModel.register(record, handle);
}

export function knownModel(record: object): number | undefined {
  return modelHandles.get(record);
}

export interface ModelInput {
  twd: number;
  tacks: { ts: Float64Array; lat: Float64Array; lon: Float64Array; twd: Float64Array };
  steps: { t: Float64Array; twd: Float64Array; tws: Float64Array };
}
export function createModel(m: ModelInput): number {
  return mod().windModelCreate(m.twd, m.tacks.ts, m.tacks.lat, m.tacks.lon, m.tacks.twd, m.steps.t, m.steps.twd, m.steps.tws);
}

export const engineWind = mod;
