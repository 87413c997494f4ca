// A race's telemetry rows held compactly: one typed array per column instead of one JavaScript array per row, so a
// race of millions of rows costs a few bytes a cell outside the JavaScript heap. Every cell keeps the value it
// arrived with (a number, a text, null, true, false, or any other JSON value), so the rows read back and are written
// back exactly as received.
import { CELL, type RowBlock } from '../engine/export';
import { cellValue } from './read-race-file';
import type { CellRows } from './cell-rows';
import type { TelemetryRow } from './telemetry-records';

/** What a cell of a mixed column holds. */
const K_NUMBER = 0;
const K_TEXT = 1;
const K_NULL = 2;
const K_TRUE = 3;
const K_FALSE = 4;
/** Any other value (an object or array): `v` indexes `RowStore.values`. */
const K_VALUE = 5;
/** Past the end of a shorter row (or a row that is not a list). */
const K_ABSENT = 6;
/** An undefined cell (only rows built in the page hold one). */
const K_UNDEFINED = 7;

/** Non-negative whole numbers in the narrowest array that holds them. */
export type Offsets = Uint8Array | Uint16Array | Uint32Array;

/**
 * One column of a chunk: numbers as whole multiples of a power of ten stored as offsets from the least (`fixed`:
 * cell r holds (base + v[r]) / scale, which gives back the very number that arrived), any numbers, texts (codes into
 * the store's texts), a mix, or one value in every row (`k` its kind and `v` its number or text code: a number, a
 * text, null, true or false). A mix holds its numbers and codes in `v` as they are (`scale` 0) or as offsets, as `fixed`
 * does. A column of few distinct cells (a device serial, a status, a heel to 0.1 degree) is a `dict`: cell r is entry
 * v[r], of kind k[entry] holding values[entry].
 */
export type StoredColumn =
  | { rep: 'fixed'; v: Offsets; base: number; scale: number }
  | { rep: 'num'; v: Float64Array }
  | { rep: 'text'; v: Offsets }
  | { rep: 'mix'; k: Uint8Array; v: Float64Array | Offsets; base: number; scale: number }
  | { rep: 'dict'; v: Uint8Array; k: Uint8Array; values: Float64Array }
  | { rep: 'const'; k: number; v: number };

interface Chunk {
  n: number;
  cols: StoredColumn[];
}

const NO_ROWS: ReadonlySet<number> = new Set();

const isInt32 = (v: number): boolean => (v | 0) === v && !Object.is(v, -0);

/** A column while a chunk is filled: whole numbers, any numbers, text codes or a mix. */
type BuildColumn =
  | { rep: 'int'; v: Int32Array }
  | { rep: 'num'; v: Float64Array }
  | { rep: 'text'; v: Int32Array }
  | { rep: 'mix'; k: Uint8Array; v: Float64Array };
type MixColumn = Extract<BuildColumn, { rep: 'mix' }>;
type ConstColumn = Extract<StoredColumn, { rep: 'const' }>;
type FixedColumn = Extract<StoredColumn, { rep: 'fixed' }>;
type StoredMix = Extract<StoredColumn, { rep: 'mix' }>;
type DictColumn = Extract<StoredColumn, { rep: 'dict' }>;

// Column `col` holding its first `r` cells, in a form that also holds a number (`number`) or anything.
function widened(col: Exclude<BuildColumn, MixColumn>, r: number, number: boolean): BuildColumn {
  const n = col.v.length;
  if (number && col.rep === 'int') {
    const v = new Float64Array(n);
    v.set(col.v.subarray(0, r));
    return { rep: 'num', v };
  }
  const k = new Uint8Array(n);
  const v = new Float64Array(n);
  k.fill(col.rep === 'text' ? K_TEXT : K_NUMBER, 0, r);
  v.set(col.v.subarray(0, r));
  return { rep: 'mix', k, v };
}

// The same value in every one of `n` cells, as one value: a column that never varies (division, race number, a
// session's role and status) costs nothing a row. -0 and NaN are kept out, as === cannot tell them apart.
function constantOf(col: BuildColumn, n: number): ConstColumn | null {
  if (n < 2) return null;
  if (col.rep === 'mix') {
    const k = col.k[0];
    if (k === K_VALUE || k === K_ABSENT || k === K_UNDEFINED) return null;
    const v = col.v[0];
    const valued = k === K_NUMBER || k === K_TEXT;
    if (valued && (Number.isNaN(v) || Object.is(v, -0))) return null;
    for (let r = 1; r < n; r++) if (col.k[r] !== k || (valued && col.v[r] !== v)) return null;
    return { rep: 'const', k, v: valued ? v : 0 };
  }
  const v = col.v[0];
  if (Number.isNaN(v) || Object.is(v, -0)) return null;
  const a = col.v;
  for (let r = 1; r < n; r++) if (a[r] !== v || (v === 0 && Object.is(a[r], -0))) return null;
  return { rep: 'const', k: col.rep === 'text' ? K_TEXT : K_NUMBER, v };
}

// Telemetry numbers are decimals of a few places (times in ms, positions to 1e-7 degree, speeds to 0.01 knot).
const POW10 = [1, 10, 100, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9];
const MAX_OFFSET = 0xffffffff;

/** Offsets 0..span in the narrowest array. */
function offsetsFor(n: number, span: number): Offsets {
  return span <= 0xff ? new Uint8Array(n) : span <= 0xffff ? new Uint16Array(n) : new Uint32Array(n);
}

/**
 * The numbers as `fixed` when one power of ten makes every one a whole number that divides back to it exactly, and
 * they span at most 2^32 such steps; null otherwise (NaN, infinities, -0, more places, too wide a spread).
 */
function fixedOf(values: ArrayLike<number>): FixedColumn | null {
  const n = values.length;
  // The fewest places that hold every number, found on the way; checked again, exactly, below.
  let d = 0;
  for (let i = 0; i < n; i++) {
    const x = values[i];
    if (!Number.isFinite(x) || Object.is(x, -0)) return null;
    while (Math.round(x * POW10[d]) / POW10[d] !== x) if (++d === POW10.length) return null;
  }
  const scale = POW10[d];
  let lo = Infinity;
  let hi = -Infinity;
  for (let i = 0; i < n; i++) {
    const k = Math.round(values[i] * scale);
    if (k / scale !== values[i] || !Number.isSafeInteger(k)) return null;
    if (k < lo) lo = k;
    if (k > hi) hi = k;
  }
  if (n === 0 || hi - lo > MAX_OFFSET) return null;
  const v = offsetsFor(n, hi - lo);
  for (let i = 0; i < n; i++) v[i] = Math.round(values[i] * scale) - lo;
  return { rep: 'fixed', v, base: lo, scale };
}

/** Text codes in the narrowest array. */
function codesOf(codes: Int32Array): Offsets {
  let hi = 0;
  for (let i = 0; i < codes.length; i++) if (codes[i] > hi) hi = codes[i];
  if (hi > 0xffff) return new Uint32Array(codes);
  const v = offsetsFor(codes.length, hi);
  v.set(codes);
  return v;
}

/** A mix's kinds with its numbers and codes as offsets where they allow (`v` is taken over, not copied). */
function storedMix(k: Uint8Array, v: Float64Array): StoredMix {
  // Cells of no number nor code (null, booleans, past a row's end) take the number before them, so they widen nothing.
  const valued = (r: number) => k[r] === K_NUMBER || k[r] === K_TEXT || k[r] === K_VALUE;
  let fill = 0;
  for (let r = 0; r < v.length; r++) {
    if (valued(r)) {
      fill = v[r];
      break;
    }
  }
  for (let r = 0; r < v.length; r++) {
    if (valued(r)) fill = v[r];
    else v[r] = fill;
  }
  const f = fixedOf(v);
  return f ? { rep: 'mix', k, v: f.v, base: f.base, scale: f.scale } : { rep: 'mix', k, v, base: 0, scale: 0 };
}

const DICT_ENTRIES = 256;
const kindHoldsValue = (k: number): boolean => k === K_NUMBER || k === K_TEXT || k === K_VALUE;

/**
 * The cells (kinds `k`, or numbers throughout where null, and their values `v`) as a `dict` when at most 256 cells
 * differ; null otherwise, and where a -0 is among the numbers (a map cannot tell it from 0).
 */
function dictOf(k: Uint8Array | null, v: ArrayLike<number>): DictColumn | null {
  const n = v.length;
  // Entries by value, one map a kind.
  const maps: Map<number, number>[] = [];
  const ek: number[] = [];
  const ev: number[] = [];
  const codes = new Uint8Array(n);
  for (let r = 0; r < n; r++) {
    const kind = k ? k[r] : K_NUMBER;
    const x = kindHoldsValue(kind) ? v[r] : 0;
    if (kind === K_NUMBER && Object.is(x, -0)) return null;
    const m = (maps[kind] ??= new Map());
    let e = m.get(x);
    if (e === undefined) {
      if (ek.length === DICT_ENTRIES) return null;
      e = ek.length;
      m.set(x, e);
      ek.push(kind);
      ev.push(x);
    }
    codes[r] = e;
  }
  return { rep: 'dict', v: codes, k: Uint8Array.from(ek), values: Float64Array.from(ev) };
}

/** Numbers as `fixed` a byte a row, else as a `dict`, else as `fixed` of more bytes, else as they are. */
function storedNumbers(v: Int32Array | Float64Array): StoredColumn {
  const fixed = fixedOf(v);
  if (fixed && fixed.v.BYTES_PER_ELEMENT === 1) return fixed;
  return dictOf(null, v) ?? fixed ?? { rep: 'num', v: v instanceof Float64Array ? v : Float64Array.from(v) };
}

/** A filled chunk column as held: one value, numbers as offsets or entries, text codes narrowed. */
function stored(col: BuildColumn, n: number): StoredColumn {
  const one = constantOf(col, n);
  if (one) return one;
  if (col.rep === 'int' || col.rep === 'num') return storedNumbers(col.v);
  if (col.rep === 'text') return { rep: 'text', v: codesOf(col.v) };
  // A mix of one kind throughout (chunks of other forms joined) is held as that kind.
  const kind = col.k[0];
  if ((kind === K_NUMBER || kind === K_TEXT) && col.k.every((x) => x === kind))
    return kind === K_NUMBER ? storedNumbers(col.v) : { rep: 'text', v: codesOf(Int32Array.from(col.v)) };
  return dictOf(col.k, col.v) ?? storedMix(col.k, col.v);
}

/** `v` of cell r of a `fixed` column or a mix. */
const heldAt = (col: FixedColumn | StoredMix, r: number): number => (col.scale ? (col.base + col.v[r]) / col.scale : col.v[r]);

/** Cell r of a column of numbers. */
const numberAt = (col: FixedColumn | Extract<StoredColumn, { rep: 'num' }>, r: number): number =>
  col.rep === 'fixed' ? heldAt(col, r) : col.v[r];

/**
 * Whole chunks' `fixed` columns (and one-number columns) as one `fixed` column at the finest of their scales, the
 * offsets moved to the new least value; null where they do not fit one (then the numbers are packed afresh).
 */
function joinedFixed(parts: StoredColumn[], sizes: number[], n: number): FixedColumn | null {
  let scale = 1;
  const forms: { base: number; scale: number; span: number }[] = [];
  for (const p of parts) {
    if (p.rep === 'fixed') {
      let span = 0;
      for (let i = 0; i < p.v.length; i++) if (p.v[i] > span) span = p.v[i];
      forms.push({ base: p.base, scale: p.scale, span });
    } else if (p.rep === 'const' && p.k === K_NUMBER) {
      const f = fixedOf([p.v]);
      if (!f) return null;
      forms.push({ base: f.base, scale: f.scale, span: 0 });
    } else return null;
    scale = Math.max(scale, forms[forms.length - 1].scale);
  }
  let lo = Infinity;
  let hi = -Infinity;
  for (const f of forms) {
    // A whole number of the finer steps per step: the same numbers, exactly, while the products stay safe.
    const m = scale / f.scale;
    const a = f.base * m;
    const b = (f.base + f.span) * m;
    if (!Number.isSafeInteger(a) || !Number.isSafeInteger(b)) return null;
    lo = Math.min(lo, a);
    hi = Math.max(hi, b);
  }
  if (hi - lo > MAX_OFFSET) return null;
  const v = offsetsFor(n, hi - lo);
  let at = 0;
  parts.forEach((p, i) => {
    const m = scale / forms[i].scale;
    if (p.rep === 'fixed') for (let r = 0; r < p.v.length; r++) v[at + r] = (p.base + p.v[r]) * m - lo;
    else v.fill(forms[i].base * m - lo, at, at + sizes[i]);
    at += sizes[i];
  });
  return { rep: 'fixed', v, base: lo, scale };
}

export class RowStore {
  private chunks: Chunk[] = [];
  /** Texts of text cells, each once. */
  readonly texts: string[] = [];
  private readonly textCode = new Map<string, number>();
  /** Cells that are neither numbers, texts, null nor booleans, as they arrived. */
  readonly values: unknown[] = [];
  length = 0;

  /** An empty store, or (with `of`) the rows of `chunks` of another store, sharing its texts and values. */
  constructor(of?: { store: RowStore; chunks: Chunk[] }) {
    if (!of) return;
    this.texts = of.store.texts;
    this.textCode = of.store.textCode;
    this.values = of.store.values;
    this.chunks = of.chunks;
    for (const ch of of.chunks) this.length += ch.n;
  }

  /** How many appends hold rows (each page stored is one, until `seal` joins them). */
  get chunkCount(): number {
    return this.chunks.length;
  }

  /** The rows of the appends from `chunk` on, as a store of their own that shares this one's texts (read only). */
  since(chunk: number): RowStore {
    return new RowStore({ store: this, chunks: this.chunks.slice(chunk) });
  }

  /** A store of these rows. */
  static of(rows: readonly TelemetryRow[]): RowStore {
    const s = new RowStore();
    s.append(rows);
    return s;
  }

  /** Adds rows at the end (the rows themselves are not kept). */
  append(rows: readonly TelemetryRow[]): void {
    const n = rows.length;
    if (n === 0) return;
    let width = 0;
    for (let r = 0; r < n; r++) {
      const row = rows[r];
      if (Array.isArray(row) && row.length > width) width = row.length;
    }
    // One pass down the rows. Each column takes the form its first cell asks for, and is widened (the rows before
    // copied over) when a later cell does not fit: whole numbers to numbers, anything else to a mix.
    const cols: BuildColumn[] = [];
    const first = rows.find((row) => Array.isArray(row)) as TelemetryRow | undefined;
    for (let c = 0; c < width; c++) {
      const v = first && c < first.length ? first[c] : undefined;
      if (typeof v === 'number') cols.push(isInt32(v) ? { rep: 'int', v: new Int32Array(n) } : { rep: 'num', v: new Float64Array(n) });
      else if (typeof v === 'string') cols.push({ rep: 'text', v: new Int32Array(n) });
      else cols.push({ rep: 'mix', k: new Uint8Array(n), v: new Float64Array(n) });
    }
    // Texts repeat down a column (division, sail label, stage): the previous row's is checked first.
    const lastText: unknown[] = new Array(width).fill(undefined);
    const lastCode = new Int32Array(width);
    for (let r = 0; r < n; r++) {
      const row = rows[r];
      const len = Array.isArray(row) ? row.length : 0;
      for (let c = 0; c < width; c++) {
        let col = cols[c];
        if (c < len) {
          const x = row[c];
          if (col.rep === 'int') {
            if (typeof x === 'number' && isInt32(x)) {
              col.v[r] = x;
              continue;
            }
          } else if (col.rep === 'num') {
            if (typeof x === 'number') {
              col.v[r] = x;
              continue;
            }
          } else if (col.rep === 'text') {
            if (typeof x === 'string') {
              if (x !== lastText[c]) {
                lastText[c] = x;
                lastCode[c] = this.code(x);
              }
              col.v[r] = lastCode[c];
              continue;
            }
          }
          if (col.rep !== 'mix') cols[c] = col = widened(col, r, typeof x === 'number');
          if (col.rep === 'num') col.v[r] = x as number;
          else this.putMix(col as MixColumn, r, x);
        } else {
          if (col.rep !== 'mix') cols[c] = col = widened(col, r, false);
          (col as MixColumn).k[r] = K_ABSENT;
        }
      }
    }
    this.chunks.push({ n, cols: cols.map((col) => stored(col, n)) });
    this.length += n;
  }

  /** Adds a page's rows at the end from their cells, but for the rows in `drop`. */
  appendCells(page: CellRows, drop: ReadonlySet<number> = NO_ROWS): void {
    const n = page.length - drop.size;
    if (n <= 0) return;
    // Each part's kept rows: where their cells begin in the part, and how many each has; `to[p]` ends the part's
    // run of kept rows (the parts are read in place, not joined).
    const parts = page.parts;
    const base = parts.map((p) => new Uint32Array(p.count.length));
    const len = new Uint32Array(n);
    const to = new Uint32Array(parts.length);
    let width = 0;
    // Columns from `shortest` on have cells past some row's end.
    let shortest = Infinity;
    for (let p = 0, r = 0, i = 0; p < parts.length; p++) {
      const { first, count } = parts[p];
      let k = 0;
      for (let j = 0; j < count.length; j++, r++) {
        if (drop.size > 0 && drop.has(r)) continue;
        base[p][k++] = first[j];
        len[i] = count[j];
        if (len[i] > width) width = len[i];
        if (len[i] < shortest) shortest = len[i];
        i++;
      }
      to[p] = i;
    }
    // The page's text codes as the store's, each looked up once.
    const codeOf = new Int32Array(page.texts.length).fill(-1);
    const storeCode = (t: number): number => {
      const m = codeOf[t];
      return m >= 0 ? m : (codeOf[t] = this.code(page.texts[t]));
    };
    // One pass along the cells as they lie (row by row): each cell's kind, and its number or its text's store code,
    // into its column. The kinds of the reader are the store's, but for JSON texts, which become values below.
    const kinds = Array.from({ length: width }, () => new Uint8Array(n).fill(K_ABSENT));
    const values = Array.from({ length: width }, () => new Float64Array(n));
    const seen = new Uint8Array(width);
    for (let p = 0, i = 0; p < parts.length; p++) {
      const { kind, number, text } = parts[p];
      const b = base[p];
      for (let j = 0, end = to[p]; i < end; i++, j++) {
        const at = b[j];
        for (let c = 0, w = len[i]; c < w; c++) {
          const k = kind[at + c];
          kinds[c][i] = k;
          seen[c] |= 1 << k;
          if (k === CELL.number) values[c][i] = number[at + c];
          else if (k === CELL.text) values[c][i] = storeCode(text[at + c]);
        }
      }
    }
    const cols: StoredColumn[] = [];
    for (let c = 0; c < width; c++) {
      if (seen[c] === 1 << CELL.number && c < shortest) {
        cols.push(stored({ rep: 'num', v: values[c] }, n));
        continue;
      }
      if (seen[c] === 1 << CELL.text && c < shortest) {
        cols.push(stored({ rep: 'text', v: Int32Array.from(values[c]) }, n));
        continue;
      }
      const mix: MixColumn = { rep: 'mix', k: kinds[c], v: values[c] };
      if (seen[c] & (1 << CELL.json)) {
        for (let p = 0, i = 0; p < parts.length; p++) {
          const part = parts[p];
          const b = base[p];
          for (let j = 0, end = to[p]; i < end; i++, j++)
            if (mix.k[i] === CELL.json) this.putMix(mix, i, cellValue(part, b[j] + c, page.texts));
        }
      }
      cols.push(stored(mix, n));
    }
    this.chunks.push({ n, cols });
    this.length += n;
  }

  private code(s: string): number {
    let c = this.textCode.get(s);
    if (c === undefined) {
      c = this.texts.length;
      this.texts.push(s);
      this.textCode.set(s, c);
    }
    return c;
  }

  private putMix(col: MixColumn, r: number, x: unknown): void {
    switch (typeof x) {
      case 'number':
        col.k[r] = K_NUMBER;
        col.v[r] = x;
        break;
      case 'string':
        col.k[r] = K_TEXT;
        col.v[r] = this.code(x);
        break;
      case 'boolean':
        col.k[r] = x ? K_TRUE : K_FALSE;
        break;
      case 'undefined':
        col.k[r] = K_UNDEFINED;
        break;
      default:
        if (x === null) {
          col.k[r] = K_NULL;
        } else {
          col.k[r] = K_VALUE;
          col.v[r] = this.values.length;
          this.values.push(x);
        }
    }
  }

  /** Joins the chunks into one, so that whole columns can be handed on without a copy. */
  seal(): void {
    if (this.chunks.length < 2) return;
    const n = this.length;
    const sizes = this.chunks.map((ch) => ch.n);
    let width = 0;
    for (const ch of this.chunks) width = Math.max(width, ch.cols.length);
    const cols: StoredColumn[] = [];
    for (let c = 0; c < width; c++) {
      const whole = this.chunks.map((ch) => ch.cols[c]);
      const first = whole[0];
      if (first?.rep === 'const' && whole.every((p) => p?.rep === 'const' && p.k === first.k && p.v === first.v)) {
        cols.push(first);
        continue;
      }
      // One-value chunks join the columns of their kind.
      const kinds = new Set(whole.map((p) => (!p ? 'absent' : p.rep === 'const' ? (p.k === K_NUMBER ? 'fixed' : p.k === K_TEXT ? 'text' : 'mix') : p.rep)));
      if (kinds.size === 1 && kinds.has('text')) {
        const v = new Int32Array(n);
        let at = 0;
        whole.forEach((p, i) => {
          if (p!.rep === 'text') v.set(p!.v, at);
          else v.fill((p as ConstColumn).v, at, at + sizes[i]);
          at += sizes[i];
        });
        cols.push({ rep: 'text', v: codesOf(v) });
      } else if ([...kinds].every((r) => r === 'fixed' || r === 'num')) {
        const joined = kinds.has('num') ? null : joinedFixed(whole as StoredColumn[], sizes, n);
        if (joined) {
          cols.push(joined);
          continue;
        }
        const v = new Float64Array(n);
        this.forChunks((start, ch) => this.numbersInto(v, start, ch.n, ch.cols[c], () => NaN));
        cols.push(storedNumbers(v));
      } else {
        const k = new Uint8Array(n);
        const v = new Float64Array(n);
        let at = 0;
        whole.forEach((p, i) => {
          const end = at + sizes[i];
          if (!p) k.fill(K_ABSENT, at, end);
          else if (p.rep === 'mix') {
            k.set(p.k, at);
            for (let r = 0; r < sizes[i]; r++) v[at + r] = heldAt(p, r);
          } else if (p.rep === 'const') {
            k.fill(p.k, at, end);
            v.fill(p.v, at, end);
          } else if (p.rep === 'text') {
            k.fill(K_TEXT, at, end);
            v.set(p.v, at);
          } else if (p.rep === 'dict') {
            for (let r = 0; r < sizes[i]; r++) {
              k[at + r] = p.k[p.v[r]];
              v[at + r] = p.values[p.v[r]];
            }
          } else {
            k.fill(K_NUMBER, at, end);
            for (let r = 0; r < sizes[i]; r++) v[at + r] = numberAt(p, r);
          }
          at = end;
        });
        cols.push(stored({ rep: 'mix', k, v }, n));
      }
    }
    this.chunks = [{ n, cols }];
  }

  /** Cells of `col` (a chunk's, `count` rows) as numbers into `out` from `start`, other cells through `other`. */
  private numbersInto(out: Float64Array, start: number, count: number, col: StoredColumn | undefined, other: (v: unknown) => number): void {
    if (col?.rep === 'num') out.set(col.v, start);
    else if (col?.rep === 'fixed') {
      const { v, base, scale } = col;
      for (let r = 0; r < count; r++) out[start + r] = (base + v[r]) / scale;
    } else if (col?.rep === 'const') out.fill(col.k === K_NUMBER ? col.v : other(this.cellOf(col, 0)), start, start + count);
    else if (col?.rep === 'mix') for (let r = 0; r < count; r++) out[start + r] = col.k[r] === K_NUMBER ? heldAt(col, r) : other(this.cellOf(col, r));
    else if (col?.rep === 'dict') {
      // Each entry once.
      const as = Float64Array.from(col.values, (x, e) => (col.k[e] === K_NUMBER ? x : other(this.valueOf(col.k[e], x))));
      for (let r = 0; r < count; r++) out[start + r] = as[col.v[r]];
    }
    else for (let r = 0; r < count; r++) out[start + r] = other(this.cellOf(col, r));
  }

  /** Calls `each(chunk start, chunk)` over the chunks in order. */
  private forChunks(each: (start: number, ch: Chunk) => void): void {
    let start = 0;
    for (const ch of this.chunks) {
      each(start, ch);
      start += ch.n;
    }
  }

  private cellOf(col: StoredColumn | undefined, r: number): unknown {
    if (!col) return undefined;
    switch (col.rep) {
      case 'fixed':
        return heldAt(col, r);
      case 'num':
        return col.v[r];
      case 'text':
        return this.texts[col.v[r]];
      case 'const':
        return this.valueOf(col.k, col.v);
      default:
        return col.rep === 'dict' ? this.valueOf(col.k[col.v[r]], col.values[col.v[r]]) : this.valueOf(col.k[r], heldAt(col, r));
    }
  }

  // A cell of kind `k` holding `v`.
  private valueOf(k: number, v: number): unknown {
    switch (k) {
      case K_NUMBER:
        return v;
      case K_TEXT:
        return this.texts[v];
      case K_NULL:
        return null;
      case K_TRUE:
        return true;
      case K_FALSE:
        return false;
      case K_VALUE:
        return this.values[v];
      default:
        return undefined;
    }
  }

  /** Cell `c` of every row in order, as received (undefined where the row has none), to `each(row, value)`. */
  forEachCell(c: number, each: (row: number, value: unknown) => void): void {
    this.forChunks((start, ch) => {
      const col = ch.cols[c];
      for (let r = 0; r < ch.n; r++) each(start + r, this.cellOf(col, r));
    });
  }

  /** Column `c` as numbers when every row holds a number there (a fresh array, or the store's own), else null. */
  numberColumn(c: number): Float64Array | null {
    if (this.chunks.length === 0) return new Float64Array(0);
    for (const ch of this.chunks) {
      const col = ch.cols[c];
      // A device serial is usually a dict of numbers: taken here, the build reads it without a pass over the cells.
      const numbers = col?.rep === 'fixed' || col?.rep === 'num' || (col?.rep === 'dict' && col.k.every((k) => k === K_NUMBER)) ||
        (col?.rep === 'const' && col.k === K_NUMBER);
      if (!numbers) return null;
    }
    if (this.chunks.length === 1 && this.chunks[0].cols[c].rep === 'num') return this.chunks[0].cols[c].v as Float64Array;
    const out = new Float64Array(this.length);
    this.forChunks((start, ch) => this.numbersInto(out, start, ch.n, ch.cols[c], () => NaN));
    return out;
  }

  /** Column `c` as one number a row: numbers as they are, any other cell through `other` (undefined past a row's end). */
  numbers(c: number, other: (v: unknown) => number): Float64Array {
    const out = new Float64Array(this.length);
    this.forChunks((start, ch) => this.numbersInto(out, start, ch.n, ch.cols[c], other));
    return out;
  }

  /** Column `c` as held, when the store is one chunk (sealed, or filled by one append); else null. */
  storedColumn(c: number): StoredColumn | null {
    return this.chunks.length === 1 ? (this.chunks[0].cols[c] ?? null) : null;
  }

  /** Column `c` as codes into `texts` when every row holds a text there, else null. */
  textCodes(c: number): Int32Array | null {
    for (const ch of this.chunks) {
      const col = ch.cols[c];
      if (col?.rep !== 'text' && !(col?.rep === 'const' && col.k === K_TEXT)) return null;
    }
    const out = new Int32Array(this.length);
    this.forChunks((start, ch) => {
      const col = ch.cols[c];
      if (col.rep === 'text') out.set(col.v, start);
      else if (col.rep === 'const') out.fill(col.v, start, start + ch.n);
    });
    return out;
  }

  /** Rows `from` to `to` (exclusive) as lists of cells, as they arrived (a row that was not a list reads as []). */
  rows(from = 0, to = this.length): TelemetryRow[] {
    const out: TelemetryRow[] = [];
    this.forChunks((start, ch) => {
      const a = Math.max(from, start) - start;
      const b = Math.min(to, start + ch.n) - start;
      for (let r = a; r < b; r++) {
        const row: unknown[] = [];
        for (const col of ch.cols) {
          if ((col.rep === 'mix' && col.k[r] === K_ABSENT) || (col.rep === 'dict' && col.k[col.v[r]] === K_ABSENT)) break;
          row.push(this.cellOf(col, r));
        }
        out.push(row);
      }
    });
    return out;
  }

  /**
   * Rows `from` to `to` (exclusive) as one block of cells, row by row, `width` cells a row: `kind` as the race-file
   * writer reads it (0 number, 1 text, 2 null, 3 true, 4 false, 5 a JSON text, 6 past the row's end), `number` the
   * numbers, `text` codes into the block's own `texts`; other values are written with `json`.
   */
  block(from: number, to: number, json: (v: unknown) => string): RowBlock {
    from = Math.max(0, from);
    to = Math.min(this.length, to);
    const count = Math.max(0, to - from);
    let width = 0;
    this.forChunks((start, ch) => {
      if (start < to && start + ch.n > from) width = Math.max(width, ch.cols.length);
    });
    const kind = new Uint8Array(count * width).fill(K_ABSENT);
    const number = new Float64Array(count * width);
    const text = new Int32Array(count * width).fill(-1);
    const texts: string[] = [];
    const local = new Map<number, number>();
    const jsonCode = new Map<string, number>();
    const localText = (code: number): number => {
      let c = local.get(code);
      if (c === undefined) {
        c = texts.length;
        texts.push(this.texts[code]);
        local.set(code, c);
      }
      return c;
    };
    this.forChunks((start, ch) => {
      const a = Math.max(from, start) - start;
      const b = Math.min(to, start + ch.n) - start;
      ch.cols.forEach((col, c) => {
        for (let r = a; r < b; r++) {
          const at = (start + r - from) * width + c;
          const e = col.rep === 'dict' ? col.v[r] : 0;
          let k: number = col.rep === 'mix' ? col.k[r] : col.rep === 'dict' ? col.k[e] : col.rep === 'const' ? col.k : col.rep === 'text' ? K_TEXT : K_NUMBER;
          const v = col.rep === 'const' ? col.v : col.rep === 'dict' ? col.values[e] : col.rep === 'fixed' || col.rep === 'mix' ? heldAt(col, r) : col.v[r];
          if (k === K_NUMBER) number[at] = v;
          else if (k === K_TEXT) text[at] = localText(v);
          else if (k === K_VALUE) {
            const s = json(this.values[v]);
            let jc = jsonCode.get(s);
            if (jc === undefined) {
              jc = texts.length;
              texts.push(s);
              jsonCode.set(s, jc);
            }
            text[at] = jc;
          } else if (k === K_UNDEFINED) k = K_NULL;
          kind[at] = k;
        }
      });
    });
    return { rows: count, width, kind, number, text, texts };
  }
}

/** A race's rows as the caches hold them: a list as a file gave them, or a store as the service's pages gave them. */
export type RaceRows = readonly TelemetryRow[] | RowStore;
