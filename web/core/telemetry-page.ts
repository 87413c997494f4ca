// A telemetry page read from its bytes by the engine: the rows stay cells in typed arrays (no list per row, no
// JavaScript value per number), the rest of the page is what JSON.parse makes of it. A page of 100000 rows is some
// 11 MB of JSON; its rows go from these cells straight into the race's row store.
import { WHOLE_ELEMENT, type ReadBulk } from '../engine/export';
import { engineReady } from '../engine/engine';
import { addPart, cellValue, parseWithBulks, type BulkCollector } from '../export/read-race-file';
import type { TelemetryPage } from './telemetry-records';

/** Rows as cells, row by row: row r holds `count[r]` cells from `first[r]` on, of the kinds of the engine's reader. */
export class CellRows {
  readonly length: number;
  /** Where each row's cells begin, and one past the last row's. */
  readonly first: Uint32Array;

  constructor(
    readonly count: Uint32Array,
    readonly kind: Uint8Array,
    readonly number: Float64Array,
    readonly text: Int32Array,
    readonly texts: string[],
  ) {
    this.length = count.length;
    this.first = new Uint32Array(count.length + 1);
    for (let r = 0; r < count.length; r++) this.first[r + 1] = this.first[r] + count[r];
  }

  /** Cell `c` of row `r` as JSON.parse gives it (undefined past the row's end). */
  cell(r: number, c: number): unknown {
    return c < this.count[r] ? cellValue(this, this.first[r] + c, this.texts) : undefined;
  }

  /** Row `r` as the list JSON.parse makes. */
  row(r: number): unknown[] {
    const out: unknown[] = new Array(this.count[r]);
    for (let c = 0; c < out.length; c++) out[c] = cellValue(this, this.first[r] + c, this.texts);
    return out;
  }
}

// The part's arrays joined, `CellRows` of them at the end; a list of rows instead when an element is not a list.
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
      const join = <T extends Uint32Array | Uint8Array | Float64Array | Int32Array>(pick: (p: ReadBulk) => T, make: (n: number) => T): T => {
        if (parts.length === 1) return pick(parts[0]);
        const out = make(parts.reduce((n, p) => n + pick(p).length, 0));
        let at = 0;
        for (const p of parts) {
          out.set(pick(p) as never, at);
          at += pick(p).length;
        }
        return out;
      };
      return new CellRows(
        join((p) => p.count!, (n) => new Uint32Array(n)),
        join((p) => p.kind, (n) => new Uint8Array(n)),
        join((p) => p.number, (n) => new Float64Array(n)),
        join((p) => p.text, (n) => new Int32Array(n)),
        texts,
      );
    },
  };
}

/**
 * The page's JSON read from its bytes: what JSON.parse of its text gives, except that its `Rows` (a list of lists)
 * are `CellRows`. Throws what JSON.parse throws where the text is not JSON. Without the engine, JSON.parse reads it.
 */
export function readTelemetryPage(bytes: Uint8Array): TelemetryPage {
  const parse = (): TelemetryPage => JSON.parse(new TextDecoder().decode(bytes)) as TelemetryPage;
  if (!engineReady()) return parse();
  try {
    return parseWithBulks(bytes, { rows: 'Rows', objects: '' }, cellCollector, 'Not JSON') as TelemetryPage;
  } catch {
    // The platform's own error for a text that is not JSON.
    return parse();
  }
}
