// Typed wrappers of engine/export: a track's fixes in the race files' fix forms, thinning, and telemetry rows
// written back as received. Each writer either counts its bytes (no `out`) or hands them over in chunks to `out`,
// which must copy each chunk before returning: the chunk is a view of the engine's memory.
import type { TrackColumns } from '../core/fix-columns';
import { getModule, type Engine } from './engine';

/** Fix columns of one track: NaN where the fix holds no value, `state` a code into `states` (-1 none). */
export interface ExportFixColumns
  extends Pick<TrackColumns, 'ts' | 'lat' | 'lon'>, Partial<Pick<TrackColumns, 'cog' | 'sog' | 'heel' | 'trim' | 'leg'>> {
  state?: Int32Array;
  states?: string[];
  /** Selected form only: distance to the start line (m) and time to it (s), NaN on fixes without them. */
  dtlMeters?: Float64Array;
  dtlSeconds?: Float64Array;
  /** Which optional values each fix holds (PRESENT bits), where a held value may be NaN; without it, not NaN. */
  present?: Uint8Array;
}

export const PRESENT = { cog: 1, sog: 2, heel: 4, trim: 8, leg: 16 } as const;

export const FIX_FORM = { full: 0, selected: 1, thinned: 2 } as const;
export type FixFormName = keyof typeof FIX_FORM;

/** What a cell of a telemetry row held. */
export const CELL = { number: 0, text: 1, null: 2, true: 3, false: 4, json: 5, absent: 6 } as const;

/** A block of rows, `width` cells each, row by row. */
export interface RowBlock {
  rows: number;
  width: number;
  kind: Uint8Array;
  number: Float64Array;
  /** Index into `texts` for text cells and for json cells (the value as JSON.stringify writes it at depth 0). */
  text: Int32Array;
  texts: string[];
}

export type ChunkOut = ((chunk: Uint8Array) => void) | null;

interface ExportModule {
  exportWriteFixes(cols: ExportFixColumns, form: number, indices: Uint32Array | null, indent: number, depth: number,
    out: ChunkOut): number;
  exportThinTrack(ts: Float64Array, leg: Float64Array | null, intervalMs: number): Uint32Array;
  exportWriteRows(source: { next(): RowBlock | null }, indent: number, depth: number, out: ChunkOut): number;
  exportCountSettledTacks(ts: Float64Array, cog: Float64Array, sog: Float64Array, axisDeg: number, settleMs: number,
    upwindLimitDeg: number, minSogKn: number): EngineSettledTacks;
  exportReadRaceFile(bytes: Uint8Array, marker: string, rowsKey: string, objectsKey: string,
    onBulk: (part: ReadBulk, newTexts: string[], newShapes: string[][], last: boolean) => void): { ok: boolean; error: string; skeleton: string };
}

interface EngineSettledTacks {
  tacks: number;
  side: Uint8Array;
  start: Float64Array;
  end: Float64Array;
  n: Uint32Array;
}

/** A run of fixes held on one side of the course axis. */
export interface SideRun {
  side: 'S' | 'P';
  start: number;
  end: number;
  n: number;
}

/** Tacks counted from settled headings about `axisDeg`; cog and sog NaN where a fix has none. */
export function countSettledTackRuns(ts: Float64Array, cog: Float64Array, sog: Float64Array, axisDeg: number,
  o: { settleMs: number; upwindLimitDeg: number; minSogKn: number }): { tacks: number; runs: SideRun[] } {
  const r = mod().exportCountSettledTacks(ts, cog, sog, axisDeg, o.settleMs, o.upwindLimitDeg, o.minSogKn);
  const runs: SideRun[] = [];
  for (let i = 0; i < r.side.length; i++)
    runs.push({ side: r.side[i] === 83 ? 'S' : 'P', start: r.start[i], end: r.end[i], n: r.n[i] });
  return { tacks: r.tacks, runs };
}

/** A bulk array read from a race file: rows (`count` cells each) or objects (`shape` keys each). */
export interface ReadBulk {
  objects: boolean;
  count?: Uint32Array;
  shape?: Uint32Array;
  kind: Uint8Array;
  number: Float64Array;
  /** Index into the texts read so far (text cells; json cells hold the value's source text). */
  text: Int32Array;
}

const mod = (): ExportModule => getModule<ExportModule>();

/** Writes (or counts) the JSON array of a track's fixes; returns its length in bytes. */
export function writeFixes(cols: ExportFixColumns, form: FixFormName, indices: Uint32Array | null, indent: number,
  depth: number, out: ChunkOut = null): number {
  return mod().exportWriteFixes(cols, FIX_FORM[form], indices, indent, depth, out);
}

/** Indices of the fixes kept by thinning at `intervalMs`. */
export function thinTrackIndices(ts: Float64Array, leg: Float64Array | null, intervalMs = 2000): Uint32Array {
  return mod().exportThinTrack(ts, leg, intervalMs);
}

/** Writes (or counts) the JSON array of rows that `next` hands over block by block; returns its length in bytes. */
export function writeRows(next: () => RowBlock | null, indent: number, depth: number, out: ChunkOut = null): number {
  return mod().exportWriteRows({ next }, indent, depth, out);
}

/** In a bulk's `count` or `shape`: an element of another form than the array's, held whole as its one cell. */
export const WHOLE_ELEMENT = 0xffffffff;

/** The member names whose arrays are read as bulk: lists of cells under `rows`, objects under `objects` ('' none). */
export interface BulkKeys {
  rows: string;
  objects: string;
}

export const RACE_FILE_BULK: BulkKeys = { rows: 'rows', objects: 'waypoints' };

/** Reads a race file's bytes: the file without its bulk arrays as text (each replaced by the string
 * `marker` + k + "@@"), and each bulk array handed to `onBulk` in parts as it is read (`last` on its final part). */
export function readRaceFileBytes(bytes: Uint8Array, marker: string,
  onBulk: (part: ReadBulk, newTexts: string[], newShapes: string[][], last: boolean) => void,
  keys: BulkKeys = RACE_FILE_BULK, engine?: Engine): { ok: boolean; error: string; skeleton: string } {
  return getModule<ExportModule>(engine).exportReadRaceFile(bytes, marker, keys.rows, keys.objects, onBulk);
}
