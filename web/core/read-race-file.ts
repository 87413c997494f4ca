// Reading a race file from its bytes, for files too large to become one JavaScript string (an indented race of a
// large fleet at 5 Hz passes a gigabyte): the engine cuts out the fix lists and telemetry rows, JSON.parse reads the
// rest, and the bulk comes back as the same records JSON.parse would have made. The engine reads the bytes a window
// at a time and hands each list over in parts, so that neither side holds a second copy of the file.
import { CELL, RACE_FILE_BULK, readRaceFileBytes, WHOLE_ELEMENT, type BulkKeys, type ReadBulk } from '../engine/export';
import type { Engine } from '../engine/engine';

export function cellValue(b: Pick<ReadBulk, 'kind' | 'number' | 'text'>, i: number, texts: string[]): unknown {
  switch (b.kind[i]) {
    case CELL.number:
      return b.number[i];
    case CELL.text:
      return texts[b.text[i]];
    case CELL.true:
      return true;
    case CELL.false:
      return false;
    case CELL.json:
      return JSON.parse(texts[b.text[i]]);
    default:
      return null;
  }
}

/** Appends the elements of one part of a bulk array to `out`. */
export function addPart(b: ReadBulk, texts: string[], shapes: string[][], out: unknown[]): void {
  let at = 0;
  if (b.objects) {
    for (const s of b.shape!) {
      if (s === WHOLE_ELEMENT) {
        out.push(cellValue(b, at++, texts));
        continue;
      }
      const keys = shapes[s];
      const o: Record<string, unknown> = {};
      for (const k of keys) {
        const v = cellValue(b, at++, texts);
        // As JSON.parse does: a "__proto__" key is a field of its own, not the object's prototype.
        if (k === '__proto__') Object.defineProperty(o, k, { value: v, writable: true, enumerable: true, configurable: true });
        else o[k] = v;
      }
      out.push(o);
    }
  } else {
    for (const n of b.count!) {
      if (n === WHOLE_ELEMENT) {
        out.push(cellValue(b, at++, texts));
        continue;
      }
      const row = new Array(n);
      for (let c = 0; c < n; c++) row[c] = cellValue(b, at++, texts);
      out.push(row);
    }
  }
}

/** Takes one bulk array part by part (`last` on its final part) and gives the value that stands for it. */
export interface BulkCollector {
  add(part: ReadBulk, texts: string[], shapes: string[][]): void;
  done(): unknown;
}

/**
 * The bytes' JSON text parsed, each bulk array under `keys` (each member of that name, at any depth, whose value is
 * an array of lists or objects) being what a collector from `collect` made of it; throws a SyntaxError naming
 * `what` where the text is not JSON. The engine reading it is `engine` where given, else the page's.
 */
export function parseWithBulks(bytes: Uint8Array, keys: BulkKeys, collect: () => BulkCollector, what: string, engine?: Engine): unknown {
  // A byte order mark is not part of the text, as when the file is read as text.
  if (bytes[0] === 0xef && bytes[1] === 0xbb && bytes[2] === 0xbf) bytes = bytes.subarray(3);
  const marker = `@@selvane-bulk-${Math.random().toString(36).slice(2, 12)}-`;
  const texts: string[] = [];
  const shapes: string[][] = [];
  const bulks: unknown[] = [];
  let current: BulkCollector | null = null;
  const r = readRaceFileBytes(bytes, marker, (part, newTexts, newShapes, last) => {
    for (const t of newTexts) texts.push(t);
    for (const s of newShapes) shapes.push(s);
    current ??= collect();
    current.add(part, texts, shapes);
    if (!last) return;
    bulks.push(current.done());
    current = null;
  }, keys, engine);
  if (!r.ok) throw new SyntaxError(`${what}: ${r.error}`);
  const stand = new RegExp(`^${marker}(\\d+)@@$`);
  return JSON.parse(r.skeleton, (_k, v) => {
    if (typeof v !== 'string') return v;
    const m = stand.exec(v);
    return m ? bulks[Number(m[1])] : v;
  });
}

/** A bulk array as the list of records JSON.parse would have made, built part by part. */
const recordList = (): BulkCollector => {
  const out: unknown[] = [];
  return { add: (part, texts, shapes) => addPart(part, texts, shapes, out), done: () => out };
};

/** The parsed file, as JSON.parse of its text would give it; throws a SyntaxError where the text is not JSON. */
export function parseRaceFile(bytes: Uint8Array): unknown {
  return parseWithBulks(bytes, RACE_FILE_BULK, recordList, 'Not a JSON race file');
}
