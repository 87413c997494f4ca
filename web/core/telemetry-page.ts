// A telemetry page read from its bytes by the engine: the rows stay cells in typed arrays (no list per row, no
// JavaScript value per number), the rest of the page is what JSON.parse makes of it. A page of 100000 rows is some
// 11 MB of JSON; its rows go from these cells straight into the race's row store.
import { WHOLE_ELEMENT, type ReadBulk } from '../engine/export';
import { engineReady, type Engine } from '../engine/engine';
import { warnOnce } from './log';
import { addPart, cellValue, parseWithBulks, type BulkCollector } from './read-race-file';
import { CellRows } from './cell-rows';
import type { TelemetryPage } from './telemetry-records';

// The parts as they came, `CellRows` of them at the end; a list of rows instead when an element is not a list.
function cellCollector(): BulkCollector {
  const parts: ReadBulk[] = [];
  let texts: string[] = [];
  let shapes: string[][] = [];
  return {
    add(part, t, s) {
      parts.push(part);
      texts = t;
      shapes = s;
    },
    done() {
      if (parts.some((p) => p.count!.includes(WHOLE_ELEMENT))) {
        const out: unknown[] = [];
        for (const p of parts) addPart(p, texts, shapes, out);
        return out;
      }
      return new CellRows(parts.map((p) => ({ count: p.count!, kind: p.kind, number: p.number, text: p.text })), texts);
    },
  };
}

/**
 * The page's JSON read from its bytes: what JSON.parse of its text gives, except that its `Rows` (a list of lists)
 * are `CellRows`. Throws what JSON.parse throws where the text is not JSON. Without the engine, JSON.parse reads it.
 * The engine is `engine` where given (one of the load's own), else the page's.
 */
export function readTelemetryPage(bytes: Uint8Array, engine?: Engine): TelemetryPage {
  const parse = (): TelemetryPage => JSON.parse(new TextDecoder().decode(bytes)) as TelemetryPage;
  if (!engineReady()) return parse();
  try {
    return parseWithBulks(bytes, { rows: 'Rows', objects: '' }, cellCollector, 'Not JSON', engine) as TelemetryPage;
  } catch (err) {
    // The platform's own error for a text that is not JSON.
    warnOnce('telemetry-page.bulk-read', 'Telemetry: the engine could not read a page, JSON.parse reads it instead', err);
    return parse();
  }
}

/** Where a page's parts sit in its bytes, found without reading its numbers: enough to ask for the next page. */
export interface PageOutline {
  /** How many elements `Rows` holds. */
  rows: number;
  /** The bytes of the last element of `Rows`, and of the value of `Fields` (null where the page has none). */
  lastRow: Uint8Array | null;
  fields: Uint8Array | null;
}

const QUOTE = 0x22;
const BACKSLASH = 0x5c;
const COMMA = 0x2c;
const COLON = 0x3a;
const OPEN_LIST = 0x5b;
const CLOSE_LIST = 0x5d;
const OPEN_OBJECT = 0x7b;
const CLOSE_OBJECT = 0x7d;
/** JSON.parse of the bytes' text; undefined where it is not JSON. */
export function jsonOf(bytes: Uint8Array, decoder = new TextDecoder()): unknown {
  try {
    return JSON.parse(decoder.decode(bytes));
  } catch {
    return undefined;
  }
}

const isSpace = (b: number): boolean => b === 0x20 || b === 0x0a || b === 0x0d || b === 0x09;

// The walk below is flat loops over the bytes with the position in a local: a page is some 11 MB.

function skipSpace(bytes: Uint8Array, i: number): number {
  while (i < bytes.length && isSpace(bytes[i])) i++;
  return i;
}

/** Past the string whose opening quote is at i; -1 where it does not end. */
function skipString(bytes: Uint8Array, i: number): number {
  const n = bytes.length;
  for (i++; i < n; i++) {
    const b = bytes[i];
    if (b === BACKSLASH) i++;
    else if (b === QUOTE) return i + 1;
  }
  return -1;
}

/** Past the value at i (its brackets followed, not checked); -1 where it does not end. */
function skipValue(bytes: Uint8Array, i: number): number {
  const n = bytes.length;
  const first = bytes[i];
  if (first === QUOTE) return skipString(bytes, i);
  if (first !== OPEN_LIST && first !== OPEN_OBJECT) {
    const from = i;
    while (i < n) {
      const b = bytes[i];
      if (isSpace(b) || b === COMMA || b === CLOSE_LIST || b === CLOSE_OBJECT) break;
      i++;
    }
    return i > from ? i : -1;
  }
  let depth = 0;
  for (; i < n; i++) {
    const b = bytes[i];
    if (b === QUOTE) {
      const end = skipString(bytes, i);
      if (end < 0) return -1;
      i = end - 1;
    } else if (b === OPEN_LIST || b === OPEN_OBJECT) depth++;
    else if ((b === CLOSE_LIST || b === CLOSE_OBJECT) && --depth === 0) return i + 1;
  }
  return -1;
}

/** The elements of the list whose '[' is at i: how many, where the last lies, and the end; null where it does not end. */
function outlineList(bytes: Uint8Array, i: number): { rows: number; last: Uint8Array | null; end: number } | null {
  const n = bytes.length;
  i = skipSpace(bytes, i + 1);
  if (bytes[i] === CLOSE_LIST) return { rows: 0, last: null, end: i + 1 };
  // Elements begin after the '[' and after each comma one level down.
  let rows = 1;
  let lastFrom = i;
  let depth = 1;
  for (; i < n; i++) {
    const b = bytes[i];
    // Digits, points, signs and letters first: most of a page.
    if (b > CLOSE_LIST ? b !== OPEN_OBJECT && b !== CLOSE_OBJECT : b > COMMA && b < OPEN_LIST) continue;
    if (b === QUOTE) {
      const end = skipString(bytes, i);
      if (end < 0) return null;
      i = end - 1;
    } else if (b === OPEN_LIST || b === OPEN_OBJECT) depth++;
    else if (b === CLOSE_LIST || b === CLOSE_OBJECT) {
      if (--depth === 0) break;
    } else if (b === COMMA && depth === 1) {
      rows++;
      lastFrom = i + 1;
    }
  }
  if (i >= n || bytes[i] !== CLOSE_LIST) return null;
  const from = skipSpace(bytes, lastFrom);
  let to = i;
  while (to > from && isSpace(bytes[to - 1])) to--;
  if (to === from) return null;
  return { rows, last: bytes.subarray(from, to), end: i + 1 };
}

/**
 * The outline of a page's JSON (an object holding a `Rows` list), by a walk over its bytes that only follows
 * strings and brackets; null where the bytes are not laid out so (then only the full read can tell what they are).
 * It does not check the JSON: the full read that follows does.
 */
export function outlineTelemetryPage(bytes: Uint8Array): PageOutline | null {
  const n = bytes.length;
  const decoder = new TextDecoder();
  let i = skipSpace(bytes, bytes[0] === 0xef && bytes[1] === 0xbb && bytes[2] === 0xbf ? 3 : 0);
  if (bytes[i] !== OPEN_OBJECT) return null;
  i = skipSpace(bytes, i + 1);
  if (bytes[i] === CLOSE_OBJECT) return null;
  let rows: ReturnType<typeof outlineList> = null;
  let fields: Uint8Array | null = null;
  const seen = new Set<string>();
  for (;;) {
    i = skipSpace(bytes, i);
    if (bytes[i] !== QUOTE) return null;
    const end = skipString(bytes, i);
    if (end < 0) return null;
    const key = jsonOf(bytes.subarray(i, end), decoder);
    if (typeof key !== 'string') return null;
    // JSON.parse keeps the last of a repeated name; leave such a page to the full read.
    if ((key === 'Rows' || key === 'Fields') && seen.has(key)) return null;
    seen.add(key);
    i = skipSpace(bytes, end);
    if (bytes[i] !== COLON) return null;
    i = skipSpace(bytes, i + 1);
    if (i >= n) return null;
    if (key === 'Rows') {
      if (bytes[i] !== OPEN_LIST) return null;
      rows = outlineList(bytes, i);
      if (!rows) return null;
      i = rows.end;
    } else {
      const at = i;
      i = skipValue(bytes, i);
      if (i < 0) return null;
      if (key === 'Fields') fields = bytes.subarray(at, i);
    }
    i = skipSpace(bytes, i);
    if (bytes[i] === COMMA) i++;
    else if (bytes[i] === CLOSE_OBJECT) break;
    else return null;
  }
  if (skipSpace(bytes, i + 1) < n || !rows) return null;
  return { rows: rows.rows, lastRow: rows.last, fields };
}
