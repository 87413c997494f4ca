// Telemetry rows kept as the engine's reader hands them over: typed arrays of cells, no JavaScript value per number.
import { cellValue } from './read-race-file';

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
