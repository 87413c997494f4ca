// A telemetry page read from its bytes by the engine: the rows stay cells in typed arrays (no list per row, no
// JavaScript value per number), the rest of the page is what JSON.parse makes of it. A page of 100000 rows is some
// 11 MB of JSON; its rows go from these cells straight into the race's row store.
import { WHOLE_ELEMENT, type ReadBulk } from '../engine/export';
import { engineReady } from '../engine/engine';
import { addPart, cellValue, parseWithBulks, type BulkCollector } from '../export/read-race-file';
import type { TelemetryPage } from './telemetry-records';

/** Cells of whole rows as the engine's reader hands them over: row r holds `count[r]` cells, of the reader's kinds. */
export interface CellPart {
  readonly count: Uint32Array;
  readonly kind: Uint8Array;
  readonly number: Float64Array;
  readonly text: Int32Array;
  /** Where each row's cells begin, and one past the last row's. */
  readonly first: Uint32Array;
}

/**
 * Rows as cells, in the parts the reader handed them over in (a page of 100000 rows comes in a few): the parts are
 * kept as they came rather than joined, which would copy every cell once more.
 */
export class CellRows {
  readonly length: number;
  readonly parts: readonly CellPart[];
  /** The first row of each part, and one past the last row. */
  private readonly rowFrom: Uint32Array;

  constructor(parts: readonly Omit<CellPart, 'first'>[], readonly texts: string[]) {
    this.parts = parts.map((p) => {
      const first = new Uint32Array(p.count.length + 1);
      for (let r = 0; r < p.count.length; r++) first[r + 1] = first[r] + p.count[r];
      return { ...p, first };
    });
    this.rowFrom = new Uint32Array(parts.length + 1);
    for (let i = 0; i < parts.length; i++) this.rowFrom[i + 1] = this.rowFrom[i] + parts[i].count.length;
    this.length = this.rowFrom[parts.length];
  }

  /** The part holding row `r`, and the row's index in it. */
  private at(r: number): [CellPart, number] {
    let lo = 0;
    let hi = this.parts.length - 1;
    while (lo < hi) {
      const mid = (lo + hi + 1) >> 1;
      if (this.rowFrom[mid] <= r) lo = mid;
      else hi = mid - 1;
    }
    return [this.parts[lo], r - this.rowFrom[lo]];
  }

  /** Cell `c` of row `r` as JSON.parse gives it (undefined past the row's end). */
  cell(r: number, c: number): unknown {
    const [p, i] = this.at(r);
    return c < p.count[i] ? cellValue(p, p.first[i] + c, this.texts) : undefined;
  }

  /** Row `r` as the list JSON.parse makes. */
  row(r: number): unknown[] {
    const [p, i] = this.at(r);
    const out: unknown[] = new Array(p.count[i]);
    for (let c = 0; c < out.length; c++) out[c] = cellValue(p, p.first[i] + c, this.texts);
    return out;
  }
}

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
