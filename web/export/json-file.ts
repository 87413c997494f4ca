// A race file as bytes. The small blocks are laid out by JSON.stringify; each bulk array (a track's fixes, the
// telemetry rows) stands in the laid-out text as a marker and is written by the engine at the marker's depth. The
// output is sized first (the engine counts its parts without keeping them), then filled in place, so a file of
// several hundred megabytes costs about its own size in memory, never a JavaScript string of that size.
import { RowStore, type RaceRows } from '../core/row-store';
import {
  CELL,
  PRESENT,
  writeFixes,
  writeRows,
  type ChunkOut,
  type ExportFixColumns,
  type FixFormName,
  type RowBlock,
} from '../engine/export';
import type { BoatTrack, TelemetryRow, Waypoint } from '../core/race-records';
import { columnsFromWaypoints, trackColumns, viewSource, type FixForm, type TrackColumns } from '../core/track-columns';

/** A bulk array written by the engine: counts its bytes when `out` is null. */
export interface Slot {
  write(indent: number, depth: number, out: ChunkOut): number;
  /** The same array as a plain value, for JSON.stringify (tests and benchmarks). */
  plain(): unknown;
}

const encoder = new TextEncoder();

export class JsonFile {
  private readonly slots: Slot[] = [];
  private readonly nonce = Math.random().toString(36).slice(2, 12) + Date.now().toString(36);

  /** `indent` 2 as JSON.stringify(v, null, 2), 0 without whitespace. */
  constructor(readonly indent: 0 | 2) {}

  /** A stand-in for `slot` inside the record handed to `bytes`. */
  slot(slot: Slot): string {
    this.slots.push(slot);
    return `@@selvane-slot-${this.nonce}-${this.slots.length - 1}@@`;
  }

  /** The file's bytes. */
  bytes(root: unknown): Uint8Array {
    const text = this.indent ? JSON.stringify(root, null, this.indent) : JSON.stringify(root);
    const marker = new RegExp(`"@@selvane-slot-${this.nonce}-(\\d+)@@"`, 'g');
    const pieces: Uint8Array[] = [];
    const placed: { slot: Slot; depth: number }[] = [];
    let from = 0;
    for (let m = marker.exec(text); m; m = marker.exec(text)) {
      pieces.push(encoder.encode(text.slice(from, m.index)));
      const lineStart = text.lastIndexOf('\n', m.index) + 1;
      let spaces = 0;
      while (text.charCodeAt(lineStart + spaces) === 32) spaces++;
      placed.push({ slot: this.slots[Number(m[1])], depth: this.indent ? spaces / this.indent : 0 });
      from = m.index + m[0].length;
    }
    pieces.push(encoder.encode(text.slice(from)));
    const sizes = placed.map((p) => p.slot.write(this.indent, p.depth, null));
    let total = 0;
    for (const p of pieces) total += p.length;
    for (const s of sizes) total += s;
    const out = new Uint8Array(total);
    let at = 0;
    const copy = (chunk: Uint8Array): void => {
      out.set(chunk, at);
      at += chunk.length;
    };
    pieces.forEach((piece, i) => {
      copy(piece);
      if (i < placed.length) {
        const before = at;
        placed[i].slot.write(this.indent, placed[i].depth, copy);
        if (at - before !== sizes[i]) throw new Error('race file: a part changed size while it was written');
      }
    });
    return out;
  }

  /** The same file through JSON.stringify alone (the slots as plain values). */
  plainText(root: unknown): string {
    const marker = new RegExp(`^@@selvane-slot-${this.nonce}-(\\d+)@@$`);
    const replacer = (_k: string, v: unknown): unknown => {
      if (typeof v !== 'string') return v;
      const m = marker.exec(v);
      return m ? this.slots[Number(m[1])].plain() : v;
    };
    return this.indent ? JSON.stringify(root, replacer, this.indent) : JSON.stringify(root, replacer);
  }
}

// ---------------------------------------------------------------------------------------------------------------
// Fixes.

export interface FixPick {
  /** Fix indices in order; all fixes when absent. */
  indices?: Uint32Array | null;
  dtlMeters?: Float64Array;
  dtlSeconds?: Float64Array;
}

/** The columns the fix forms read, from the track's columns and its fixes' `state` texts. */
export function exportColumns(waypoints: Waypoint[], pick: FixPick = {}, track?: BoatTrack): ExportFixColumns {
  const view = viewSource(waypoints);
  const own = track && track.waypoints === waypoints;
  if (view) return viewColumns(own ? trackColumns(track) : asRecords(view.cols, view.form), view.form, pick);
  const cols = own ? trackColumns(track) : columnsFromWaypoints(waypoints);
  const n = waypoints.length;
  const state = new Int32Array(n);
  const present = new Uint8Array(n);
  const states: string[] = [];
  const code = new Map<string, number>();
  for (let i = 0; i < n; i++) {
    const w = waypoints[i];
    present[i] =
      (typeof w.cog === 'number' ? PRESENT.cog : 0) |
      (typeof w.sog === 'number' ? PRESENT.sog : 0) |
      (typeof w.heel === 'number' ? PRESENT.heel : 0) |
      (typeof w.trim === 'number' ? PRESENT.trim : 0) |
      (typeof w.leg === 'number' ? PRESENT.leg : 0);
    const s = w.state;
    if (typeof s !== 'string') {
      state[i] = -1;
      continue;
    }
    let c = code.get(s);
    if (c === undefined) {
      c = states.length;
      states.push(s);
      code.set(s, c);
    }
    state[i] = c;
  }
  return {
    ts: cols.ts, lat: cols.lat, lon: cols.lon, cog: cols.cog, sog: cols.sog, heel: cols.heel, trim: cols.trim,
    leg: cols.leg, state, states, present, dtlMeters: pick.dtlMeters, dtlSeconds: pick.dtlSeconds,
  };
}

// Built fixes' columns with NaN where their records have no field, as columns made from the records would be.
function asRecords(cols: TrackColumns, form: FixForm): TrackColumns {
  const none = form.positionsOnly || !form.withLeg ? new Float64Array(cols.n).fill(NaN) : null;
  if (form.positionsOnly) return { ...cols, cog: none!, sog: none!, heel: none!, trim: none!, leg: none! };
  return none ? { ...cols, leg: none } : cols;
}

// What `exportColumns` reads from the records of built fixes, read from their columns: the records always have
// `cog` and `sog` (positions-only marks have neither), the other fields where their column holds a value.
function viewColumns(cols: TrackColumns, form: FixForm, pick: FixPick): ExportFixColumns {
  const n = cols.n;
  const state = new Int32Array(n).fill(-1);
  const present = new Uint8Array(n);
  const states: string[] = [];
  if (!form.positionsOnly) {
    const code = new Map<string, number>();
    // Export codes by first appearance, as the records give them.
    const byStage = new Map<number, number>();
    for (let i = 0; i < n; i++) {
      present[i] =
        PRESENT.cog |
        PRESENT.sog |
        (Number.isNaN(cols.heel[i]) ? 0 : PRESENT.heel) |
        (Number.isNaN(cols.trim[i]) ? 0 : PRESENT.trim) |
        (form.withLeg && !Number.isNaN(cols.leg[i]) ? PRESENT.leg : 0);
      const st = form.stage[i];
      let c = byStage.get(st);
      if (c === undefined) {
        const s = form.stages[st] ?? 'Unknown';
        c = code.get(s);
        if (c === undefined) {
          c = states.length;
          states.push(s);
          code.set(s, c);
        }
        byStage.set(st, c);
      }
      state[i] = c;
    }
  }
  return {
    ts: cols.ts, lat: cols.lat, lon: cols.lon, cog: cols.cog, sog: cols.sog, heel: cols.heel, trim: cols.trim,
    leg: cols.leg, state, states, present, dtlMeters: pick.dtlMeters, dtlSeconds: pick.dtlSeconds,
  };
}

const nn = (v: number | null | undefined): number | null => (typeof v === 'number' ? v : null);

/** A fix in a form, as a plain record: what the engine writes, for JSON.stringify. */
export function plainFix(w: Waypoint, form: FixFormName, dtlM?: number, dtlS?: number): Record<string, unknown> {
  if (form === 'full')
    return { ts: w.ts, lat: w.lat, lon: w.lon, cog: w.cog, sog: w.sog, heel: w.heel ?? null, trim: w.trim ?? null,
      state: w.state, leg: w.leg ?? null };
  if (form === 'selected') {
    const o: Record<string, unknown> = { ts: w.ts, lat: w.lat, lon: w.lon, cog: w.cog, sog: w.sog, state: w.state,
      leg: w.leg ?? null };
    if (typeof dtlM === 'number' && !Number.isNaN(dtlM)) o.dtl_meters = dtlM;
    if (typeof dtlS === 'number' && !Number.isNaN(dtlS)) o.dtl_seconds = dtlS;
    return o;
  }
  const r = (x: number, k: number): number => Math.round(x * 10 ** k) / 10 ** k;
  const o: Record<string, unknown> = { ts: w.ts, lat: r(w.lat, 6), lon: r(w.lon, 6) };
  if (typeof w.cog === 'number') o.cog = r(w.cog, 1);
  if (typeof w.sog === 'number') o.sog = r(w.sog, 1);
  if (w.state !== undefined) o.state = w.state;
  if (typeof w.leg === 'number') o.leg = w.leg;
  if (typeof nn(w.heel) === 'number') o.heel = r(w.heel as number, 1);
  if (typeof nn(w.trim) === 'number') o.trim = r(w.trim as number, 1);
  return o;
}

/** A track's fixes in one form. */
export function fixesSlot(waypoints: Waypoint[], form: FixFormName, pick: FixPick = {}, track?: BoatTrack): Slot {
  let cols: ExportFixColumns | null = null;
  return {
    write(indent, depth, out) {
      cols ??= exportColumns(waypoints, pick, track);
      const size = writeFixes(cols, form, pick.indices ?? null, indent, depth, out);
      if (out) cols = null;
      return size;
    },
    plain() {
      const idx = pick.indices ? Array.from(pick.indices) : waypoints.map((_, i) => i);
      return idx.map((i) => plainFix(waypoints[i], form, pick.dtlMeters?.[i], pick.dtlSeconds?.[i]));
    },
  };
}

// ---------------------------------------------------------------------------------------------------------------
// Telemetry rows.

/** Rows per block handed to the engine: bounds the columns made at once. */
export const ROW_BLOCK = 16384;

/** Cells of rows `from` to `to` (exclusive) as the engine takes them. */
export function rowBlock(rows: readonly TelemetryRow[], from: number, to: number, indent: number): RowBlock {
  let width = 0;
  for (let r = from; r < to; r++) if (Array.isArray(rows[r]) && rows[r].length > width) width = rows[r].length;
  const count = to - from;
  const kind = new Uint8Array(count * width).fill(CELL.absent);
  const number = new Float64Array(count * width);
  const text = new Int32Array(count * width).fill(-1);
  const texts: string[] = [];
  const code = new Map<string, number>();
  const textCode = (s: string): number => {
    let c = code.get(s);
    if (c === undefined) {
      c = texts.length;
      texts.push(s);
      code.set(s, c);
    }
    return c;
  };
  // Text cells repeat down a column (division, sail label, stage): the previous row's text is checked first.
  const lastText: unknown[] = new Array(width).fill(undefined);
  const lastCode = new Int32Array(width);
  for (let r = from; r < to; r++) {
    const row = rows[r];
    const base = (r - from) * width;
    if (!Array.isArray(row)) continue;
    for (let c = 0; c < row.length; c++) {
      const v = row[c];
      const at = base + c;
      switch (typeof v) {
        case 'number':
          kind[at] = CELL.number;
          number[at] = v;
          break;
        case 'string':
          kind[at] = CELL.text;
          if (lastText[c] !== v) {
            lastText[c] = v;
            lastCode[c] = textCode(v);
          }
          text[at] = lastCode[c];
          break;
        case 'boolean':
          kind[at] = v ? CELL.true : CELL.false;
          break;
        case 'object':
          if (v === null) {
            kind[at] = CELL.null;
          } else {
            kind[at] = CELL.json;
            text[at] = textCode(indent ? JSON.stringify(v, null, indent) : JSON.stringify(v));
          }
          break;
        default:
          // undefined, functions and holes: JSON.stringify writes null inside an array.
          kind[at] = CELL.null;
      }
    }
  }
  return { rows: count, width, kind, number, text, texts };
}

/** A race's telemetry rows, written as received. */
export function rowsSlot(rows: RaceRows): Slot {
  const store = rows instanceof RowStore ? rows : null;
  const list = rows as readonly TelemetryRow[];
  return {
    write(indent, depth, out) {
      let from = 0;
      const json = (v: unknown): string => (indent ? JSON.stringify(v, null, indent) : JSON.stringify(v));
      return writeRows(
        () => {
          if (from >= rows.length) return null;
          const to = Math.min(rows.length, from + ROW_BLOCK);
          const b = store ? store.block(from, to, json) : rowBlock(list, from, to, indent);
          from = to;
          return b;
        },
        indent,
        depth,
        out,
      );
    },
    plain: () => (store ? store.rows() : list),
  };
}
