// Reading a race file from its bytes, for files too large to become one JavaScript string (an indented race of a
// large fleet at 5 Hz passes a gigabyte): the engine cuts out the fix lists and telemetry rows, JSON.parse reads the
// rest, and the bulk comes back as the same records JSON.parse would have made.
import { CELL, readRaceFileBytes, type ReadBulk } from '../engine/export';

function cellValue(b: ReadBulk, i: number, texts: string[]): unknown {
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

function bulkValue(b: ReadBulk, texts: string[], shapes: string[][]): unknown[] {
  const out: unknown[] = [];
  let at = 0;
  if (b.objects) {
    for (const s of b.shape!) {
      const keys = shapes[s];
      const o: Record<string, unknown> = {};
      for (const k of keys) o[k] = cellValue(b, at++, texts);
      out.push(o);
    }
  } else {
    for (const n of b.count!) {
      const row = new Array(n);
      for (let c = 0; c < n; c++) row[c] = cellValue(b, at++, texts);
      out.push(row);
    }
  }
  return out;
}

/** The parsed file, as JSON.parse of its text would give it; throws a SyntaxError where the text is not JSON. */
export function parseRaceFile(bytes: Uint8Array): unknown {
  const marker = `@@selvane-bulk-${Math.random().toString(36).slice(2, 12)}-`;
  const texts: string[] = [];
  const shapes: string[][] = [];
  const bulks: unknown[][] = [];
  const r = readRaceFileBytes(bytes, marker, (bulk, newTexts, newShapes) => {
    for (const t of newTexts) texts.push(t);
    for (const s of newShapes) shapes.push(s);
    bulks.push(bulkValue(bulk, texts, shapes));
  });
  if (!r.ok) throw new SyntaxError(`Not a JSON race file: ${r.error}`);
  const stand = new RegExp(`^${marker}(\\d+)@@$`);
  return JSON.parse(r.skeleton, (_k, v) => {
    if (typeof v !== 'string') return v;
    const m = stand.exec(v);
    return m ? bulks[Number(m[1])] : v;
  });
}
