// Typed wrappers of the race build (engine/playback). The race's rows are turned into columns once (`rowsToColumns`)
// and handed to the engine as typed arrays; the engine answers with every track's fixes as typed columns, the
// results, and the ordered effects the page applies (web/playback/race-build.ts).
import type {
  CourseWalk,
  FrozenPosition,
  LegDebriefRow,
  ManualOverride,
  MarkOverride,
  MarkPosOverride,
  RaceMilestone,
  SessionWindow,
  TelemetryRow,
} from '../core/race-records';
import type { TrackColumns } from '../core/fix-columns';
import type { LatLon } from '../core/geo';
import { RowStore, type RaceRows } from '../core/row-store';
import type { LegCount, RoundingZoneScan } from './course';
import { getModule, ownEngine, type Engine } from './engine';

/** A text column as a dictionary: a code per row into `values`, -1 for an empty or missing cell. */
export interface TextColumn {
  codes: Int32Array;
  values: string[];
}

export const NUMBER_COLUMNS = ['ts', 'latitude', 'longitude', 'sog', 'heading', 'pitch', 'roll', 'status'] as const;
export const TEXT_COLUMNS = ['sn', 'sail_number', 'role', 'race_stage', 'state'] as const;
export type NumberColumnName = (typeof NUMBER_COLUMNS)[number];
export type TextColumnName = (typeof TEXT_COLUMNS)[number];

/** The columns the build reads, each present only when the rows have it. */
export type RowColumns = Partial<Record<NumberColumnName, Float64Array>> & Partial<Record<TextColumnName, TextColumn>>;

export interface ColumnarRows {
  rowCount: number;
  columns: RowColumns;
}

// A numeric cell: numbers as they are, numeric text as JavaScript reads it, anything else (null, blank) NaN.
function numberCell(v: unknown): number {
  if (typeof v === 'number') return v;
  if (typeof v === 'string' && v.trim() !== '') return Number(v);
  return NaN;
}

// The status cell keeps JavaScript's Number(): an empty cell (or null) is 0, a missing one NaN.
function statusCell(v: unknown): number {
  return v === undefined ? NaN : Number(v);
}

/** The rows' columns, found by name, converted in one pass per column. */
export function rowsToColumns(fields: readonly string[], rows: RaceRows): ColumnarRows {
  const n = rows.length;
  const store = rows instanceof RowStore ? rows : null;
  const list = store ? null : (rows as readonly TelemetryRow[]);
  // Cell `at` of every row, in order.
  const eachCell = (at: number, each: (i: number, v: unknown) => void): void => {
    if (store) store.forEachCell(at, each);
    else for (let i = 0; i < n; i++) each(i, list![i][at]);
  };
  const columns: RowColumns = {};
  for (const name of NUMBER_COLUMNS) {
    const at = fields.indexOf(name);
    if (at < 0) continue;
    // A column of numbers only reads as it is (the store's own array where it holds one, which nobody writes).
    const held = store?.numberColumn(at);
    if (held) {
      columns[name] = held;
      continue;
    }
    const cell = name === 'status' ? statusCell : numberCell;
    if (store) {
      columns[name] = store.numbers(at, cell);
      continue;
    }
    const out = new Float64Array(n);
    eachCell(at, (i, v) => {
      out[i] = cell(v);
    });
    columns[name] = out;
  }
  for (const name of TEXT_COLUMNS) {
    const at = fields.indexOf(name);
    if (at < 0) continue;
    const textCodes = store?.textCodes(at);
    if (textCodes) {
      columns[name] = recoded(textCodes, store!.texts);
      continue;
    }
    const numbers = store?.numberColumn(at);
    if (numbers) {
      columns[name] = numberTexts(numbers);
      continue;
    }
    const codes = new Int32Array(n);
    const values: string[] = [];
    const index = new Map<unknown, number>();
    eachCell(at, (i, v) => {
      if (v === null || v === undefined || v === '') {
        codes[i] = -1;
        return;
      }
      let code = index.get(v);
      if (code === undefined) {
        const text = String(v);
        code = values.length;
        values.push(text);
        index.set(v, code);
      }
      codes[i] = code;
    });
    // Number 7 and text "7" are one device: merge equal texts so each device has one code.
    columns[name] = dedupeTexts({ codes, values });
  }
  return { rowCount: n, columns };
}

// A stored text column's codes (into the store's texts, each text once) as the column's own dictionary, in the order
// the texts first appear, the empty text as -1: what the pass over the cells gives, without one.
function recoded(stored: ArrayLike<number>, texts: readonly string[]): TextColumn {
  const remap = new Int32Array(texts.length).fill(-2);
  const codes = new Int32Array(stored.length);
  const values: string[] = [];
  for (let i = 0; i < stored.length; i++) {
    const c = stored[i];
    let m = remap[c];
    if (m === -2) {
      const t = texts[c];
      m = t === '' ? -1 : values.push(t) - 1;
      remap[c] = m;
    }
    codes[i] = m;
  }
  return { codes, values };
}

// A stored column of numbers (device serials) as texts: distinct numbers are distinct texts (0 and -0 are one).
function numberTexts(stored: Float64Array): TextColumn {
  const codes = new Int32Array(stored.length);
  const values: string[] = [];
  const index = new Map<number, number>();
  let last: number | undefined;
  let lastCode = -1;
  for (let i = 0; i < stored.length; i++) {
    const v = stored[i];
    if (v !== last || i === 0) {
      let code = index.get(v);
      if (code === undefined) {
        code = values.push(String(v)) - 1;
        index.set(v, code);
      }
      last = v;
      lastCode = code;
    }
    codes[i] = lastCode;
  }
  return { codes, values };
}

function dedupeTexts(col: TextColumn): TextColumn {
  const seen = new Map<string, number>();
  const remap = new Int32Array(col.values.length);
  const values: string[] = [];
  let merged = false;
  col.values.forEach((v, i) => {
    const prev = seen.get(v);
    if (prev === undefined) {
      seen.set(v, values.length);
      remap[i] = values.length;
      values.push(v);
    } else {
      remap[i] = prev;
      merged = true;
    }
  });
  if (!merged) return col;
  const codes = col.codes.map((c) => (c < 0 ? c : remap[c]));
  return { codes, values };
}

export interface RaceBuildRequest extends ColumnarRows {
  raceIndex: number;
  eventId: string;
  race: { begin: number | null; start: number | null; end: number | null; raceNumberText: string };
  sessionWindow: SessionWindow | null;
  /** The schema's marks; null or empty when the state has no course with marks. */
  schemaMarks: { sn: string; achievementType: string; markIndex: number | null }[] | null;
  roleMap: { sn: string; role: string; sail?: string }[];
  markOverrides: ({ id: string } & MarkOverride)[];
  markPosOverrides: ({ key: string } & MarkPosOverride)[];
  manualOverrides: ({ key: string; deleted: boolean } & Omit<ManualOverride, 'deleted'>)[];
  frozenCoursePositions: ({ key: string } & Omit<FrozenPosition, 'sn'> & { sn: string })[];
  courseLetter: string | null;
  courseRecord: {
    source: string;
    positions: { key: string; lat: number; lon: number; role: string | null; sail: string | null }[];
  } | null;
  overridesFromLegacyKey: boolean;
  courseFromLegacyKey: boolean;
  /** The event was made from device session files (`isDeviceSessionEvent`). */
  deviceSession: boolean;
  raceStarts: number[];
}

export interface BuiltFixes extends Omit<TrackColumns, 'n'> {
  /** Code into `RaceBuildResult.stages`. */
  stage: Int32Array;
}

export interface BuiltLegWindow {
  leg: number;
  start: number | null;
  end: number | null;
  fromWalk: boolean;
  sourceLeg: number | null;
  name: string;
  witnessed: boolean;
}

export interface BuiltTrack {
  id: string;
  sailNum: string;
  color: string;
  isMark: boolean;
  isRC: boolean;
  semanticRole: string;
  markSource: 'schema' | 'telemetry' | 'manual' | null;
  /** A mark placed by hand: its fixes carry ts, lat and lon only. */
  positionsOnly: boolean;
  fixes: BuiltFixes;
  isOCS: boolean;
  ocsClearTs: number;
  ocsLastFlaggedTs: number | null;
  /** Went through the leg tracking (every track that is not a mark): the fields below up to the deltas are set. */
  tracked: boolean;
  unmeasuredLegs?: { leg: number; gapSec: number; atTs: number; mBeyond: number }[];
  leg2StartSide?: -1 | 0 | 1;
  finishLineSide?: -1 | 0 | 1;
  finishTs?: number | null;
  finishLat?: number | null;
  finishLon?: number | null;
  finishDeltaMeters?: number | null;
  finishDeltaSeconds?: number | null;
  /** The boat's walk along the ordered course, when one was walked. */
  courseWalk?: CourseWalk;
  /** A boat (neither mark nor committee boat): the result fields below are set. */
  hasResults: boolean;
  legWindows?: BuiltLegWindow[];
  legCount?: number;
  /** Index k - 1 for leg k. */
  legDistMeters?: Float64Array;
  totalDistMeters?: number;
  legVmg?: Float64Array;
  /** NaN where the leg had no valid window. */
  legMadeGoodMeters?: Float64Array;
  overallVmg?: number;
  mVmg?: number;
  legDebrief?: LegDebriefRow[];
  coveragePct?: number | null;
  longestGapSec?: number | null;
  hasRank: boolean;
  isDNF?: boolean;
  finishRank?: number;
}

export type RaceBuildEffect =
  | { kind: 'log' | 'warn'; text: string }
  | { kind: 'state'; key: string }
  | { kind: 'removeRole'; sn: string }
  | { kind: 'clearRoleFromAllRaces'; sn: string; role: string }
  | { kind: 'saveRoles' }
  | { kind: 'setRole'; sn: string; role: string; sail: string }
  | { kind: 'setCourse' }
  | { kind: 'tracksReady' };

export interface RaceBuildResult {
  ok: boolean;
  error: string | null;
  stages: string[];
  tracks: BuiltTrack[];
  effects: RaceBuildEffect[];
  minTs: number | null;
  maxTs: number | null;
  effStart: number | null;
  effEnd: number | null;
  sessionWindow: SessionWindow | null;
  gunTs: number | null;
  currentTs: number | null;
  startLineLength: number | null;
  maxPlausibleLine: number | null;
  markPosOverrides: ({ key: string } & MarkPosOverride)[];
  milestones: RaceMilestone[];
  frozenCoursePositions: ({ key: string; sn: string } & Omit<FrozenPosition, 'sn'>)[];
  courseRecordPositions: { key: string; lat: number; lon: number; role: string | null; sail: string | null }[];
  leftGateSn: string | null;
  rightGateSn: string | null;
  activeFinSn1: string | null;
  activeFinSn2: string | null;
  frozenFin1: LatLon | null;
  frozenFin2: LatLon | null;
  fleetFinishTs: number | null;
  finLineFrozen1: LatLon | null;
  finLineFrozen2: LatLon | null;
  gateOrdinalBySn: [string, number][] | null;
  screenedAwayKeys: string[];
  /** The fleet's own rounding-zone scan of the build. */
  roundingZones: RoundingZoneScan | null;
  /** The ordered course the boats were walked along; null when no course was walked. */
  courseWalkCourse: { role: string; lat: number; lon: number; name: string }[] | null;
  legCountInfo: LegCount;
}

/** The engine's side of a feed (engine/playback/row_feed.h). */
interface EngineRowFeed {
  column(name: string): void;
  text(name: string, value: string): void;
  grow(rows: number): number;
  numbers(name: string, from: number): Float64Array | null;
  codes(name: string, from: number): Int32Array | null;
  append(): void;
  rows(): number;
  delete(): void;
}

interface PlaybackModule {
  buildRace(request: RaceBuildRequest | FedRaceBuildRequest): RaceBuildResult;
  RowFeed: new () => EngineRowFeed;
}

/** A build request whose rows were fed (`RaceRowFeed`): the engine holds its columns. */
export type FedRaceBuildRequest = Omit<RaceBuildRequest, 'columns'> & { columns: Record<string, never>; feed: EngineRowFeed };

/** A text column's dictionary for the whole race: codes in the order the texts first appear, as `rowsToColumns`. */
class RaceTexts {
  readonly values: string[] = [];
  private readonly code = new Map<string, number>();

  /** A page's codes (into its own `values`) as codes of the race's. */
  codesOf(page: TextColumn): Int32Array {
    const remap = Int32Array.from(page.values, (v) => {
      let c = this.code.get(v);
      if (c === undefined) {
        c = this.values.push(v) - 1;
        this.code.set(v, c);
      }
      return c;
    });
    const codes = page.codes;
    for (let i = 0; i < codes.length; i++) if (codes[i] >= 0) codes[i] = remap[codes[i]];
    return codes;
  }
}

/**
 * A race's rows fed to the engine that will build it, page by page while the later pages download: each page's
 * columns are written into the engine's memory and its rows gathered by device there, so the build after the last
 * page neither turns the rows into columns nor copies them. The columns are those `rowsToColumns` gives of all the
 * rows; the fields are the race's (its first page's).
 */
export class RaceRowFeed {
  private readonly feed: EngineRowFeed;
  private readonly texts = new Map<TextColumnName, RaceTexts>();
  private readonly numbersAt: [NumberColumnName, number][] = [];
  private readonly textsAt: [TextColumnName, number][] = [];
  private fed = 0;

  constructor(engine: Engine, private readonly fields: readonly string[]) {
    this.feed = new (getModule<PlaybackModule>(engine).RowFeed)();
    for (const name of NUMBER_COLUMNS) if (fields.includes(name)) this.numbersAt.push([name, fields.indexOf(name)]);
    for (const name of TEXT_COLUMNS) {
      if (!fields.includes(name)) continue;
      this.textsAt.push([name, fields.indexOf(name)]);
      this.texts.set(name, new RaceTexts());
    }
    for (const [name] of [...this.numbersAt, ...this.textsAt]) this.feed.column(name);
  }

  /** Rows fed so far. */
  get rows(): number {
    return this.fed;
  }

  /** Appends rows (the next in the race's order). */
  add(rows: RaceRows): void {
    this.addColumns(rowsToColumns(this.fields, rows));
  }

  /** Appends rows as `rowsToColumns` gives them of the race's fields (the next rows in the race's order). */
  addColumns({ rowCount: n, columns }: ColumnarRows): void {
    if (n === 0) return;
    const from = this.feed.grow(n);
    // Each view is written at once, before anything can grow the engine's memory.
    for (const [name] of this.numbersAt) this.feed.numbers(name, from)!.set(columns[name]!);
    for (const [name] of this.textsAt) {
      const texts = this.texts.get(name)!;
      const known = texts.values.length;
      const codes = texts.codesOf(columns[name]!);
      for (let i = known; i < texts.values.length; i++) this.feed.text(name, texts.values[i]);
      this.feed.codes(name, from)!.set(codes);
    }
    this.feed.append();
    this.fed += n;
  }

  /** The request's rows: the feed, taken over by the build. */
  rowsOfRequest(): Pick<FedRaceBuildRequest, 'rowCount' | 'columns' | 'feed'> {
    return { rowCount: this.fed, columns: {}, feed: this.feed };
  }

  /** Lets the engine's side go (a build that took the feed over leaves it empty). */
  close(): void {
    this.feed.delete();
  }
}

/**
 * Builds one race from its columns; never throws on weak data (`ok` false only for a request without rows). It runs
 * in `engine` when given (one of `buildEngine()`), else in the page's.
 */
export function buildRace(request: RaceBuildRequest | FedRaceBuildRequest, engine?: Engine): RaceBuildResult {
  return getModule<PlaybackModule>(engine).buildRace(request);
}

/**
 * An engine for one load (its pages read and its race built), to be let go after it: a large fleet's build takes
 * hundreds of megabytes at its peak, which the page's engine would hold for good (every answer is copied out, so
 * nothing of it stays behind).
 */
export function buildEngine(): Promise<Engine> {
  return ownEngine();
}
