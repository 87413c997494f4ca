// polar-store: the shipped polar tables, the user's edited rows per class (local storage), and the readings of a
// polar backwards (wind speed from boat speed, tack angle or downwind speed). The tables and the arithmetic live in
// the engine; storage lives here.
import { engineWind, numOrNaN } from '../engine/wind';
import type { PolarReading, PolarRow, PolarTable } from '../core/wind-records';
import { warnOnce } from '../core/log';

export const NUMERIC_FIELDS = [
  'twsKn', 'upSpdKn', 'tackAngleDeg', 'upTwaGroundDeg', 'upTwaWaterDeg', 'dwnSpdKn', 'gybeAngleDeg', 'dwnTwaDeg',
] as const;
export type NumericField = (typeof NUMERIC_FIELDS)[number];

export const POLAR_KEY_PREFIX = 'ostrand_polar_';

/** The storage the store reads and writes; the page's local storage unless a test sets another. */
export interface PolarStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}
let storage: PolarStorage | null = null;
export function setPolarStorage(s: PolarStorage | null): void {
  storage = s;
}
function store(): PolarStorage {
  return storage ?? globalThis.localStorage;
}

/** Lower case, keeping only a to z and 0 to 9 ("J/70 Mix" gives j70mix). */
export function normaliseClassName(name: string): string {
  return name.toLowerCase().replace(/[^a-z0-9]/g, '');
}

/**
 * The class's storage key. A name with no ASCII letter or digit would normalise to nothing and share one key with
 * every such name, so it is keyed by its code points instead ("_" cannot occur in a normalised key).
 */
export function polarStorageKey(name: string): string {
  const key = normaliseClassName(name);
  if (key || !name) return POLAR_KEY_PREFIX + key;
  return POLAR_KEY_PREFIX + '_' + Array.from(name, (ch) => ch.codePointAt(0)!.toString(16)).join('_');
}

let shipped: PolarTable[] | null = null;
function shippedTables(): PolarTable[] {
  if (!shipped) {
    shipped = engineWind().polarShipped().map((t) => {
      const { docJson, rows, ...head } = t as Record<string, unknown> & { docJson: string; rows: PolarRow[] };
      return { ...head, ...(JSON.parse(docJson) as object), rows } as PolarTable;
    });
  }
  return shipped;
}

function shippedFor(key: string): { table: PolarTable; index: number } | null {
  const index = engineWind().polarFindShipped(key);
  return index >= 0 ? { table: shippedTables()[index], index } : null;
}

/** Rows flattened eight numeric fields per row; anything that is not a number is absent (NaN). */
export function flattenRows(rows: ArrayLike<Record<string, unknown>>): Float64Array {
  const out = new Float64Array(rows.length * NUMERIC_FIELDS.length);
  for (let i = 0; i < rows.length; i++) {
    NUMERIC_FIELDS.forEach((f, k) => {
      out[i * NUMERIC_FIELDS.length + k] = numOrNaN(rows[i]?.[f]);
    });
  }
  return out;
}

function readStored(name: string): Record<string, unknown>[] | null {
  try {
    const raw = store().getItem(polarStorageKey(name));
    if (!raw) return null;
    const parsed = JSON.parse(raw) as { rows?: unknown };
    if (!Array.isArray(parsed?.rows) || parsed.rows.length === 0) return null;
    return parsed.rows as Record<string, unknown>[];
  } catch (err) {
    warnOnce('polar-store.read', 'Polars: the saved polar table could not be read', err);
    return null;
  }
}

export function getPolar(className?: string | null): PolarTable | null {
  const name = String(className ?? '').trim();
  if (!name) return null;
  const found = shippedFor(normaliseClassName(name));
  // A stored row without a numeric wind speed has no place in the table; a save of only such rows is no polar.
  const usable = (readStored(name) ?? []).filter((r) => Number.isFinite(r?.twsKn));
  if (usable.length === 0) return found ? { ...structuredClone(found.table), edited: false } : null;
  const merged = engineWind().polarMerge(found ? found.index : -1, flattenRows(usable));
  const ship = found?.table;
  return {
    class: ship ? ship.class : name,
    matchedAs: name,
    source: ship ? `${ship.source} + edited` : 'user',
    edited: true,
    editedRows: merged.editedRows,
    shippedAvailable: !!ship,
    windRangeMeasuredKn: merged.windRangeMeasuredKn,
    tableRangeKn: merged.tableRangeKn,
    leewayModelDeg: ship?.leewayModelDeg ?? null,
    note: ship?.note ?? null,
    measuredFrom: ship?.measuredFrom ?? null,
    sourceUrl: ship?.sourceUrl ?? null,
    rows: merged.rows as PolarRow[],
  };
}

export function hasPolar(className?: string | null): boolean {
  return getPolar(className) !== null;
}

export function shippedClasses(): string[] {
  return shippedTables().map((t) => t.class);
}

// A typed value counts when it converts to a finite number; blank text is absent.
function toNumber(v: unknown): number | null {
  if (typeof v === 'number') return Number.isFinite(v) ? v : null;
  if (typeof v === 'string') {
    if (!v.trim()) return null;
    const n = Number(v);
    return Number.isFinite(n) ? n : null;
  }
  return null;
}

/** Stores the rows the user typed; returns how many were stored. A failing write reaches the caller. */
export function savePolar(className: string | null | undefined, rows: ArrayLike<Record<string, unknown>>): number {
  const name = String(className ?? '').trim();
  if (!name) return 0;
  const kept: PolarRow[] = [];
  for (let i = 0; i < (rows?.length ?? 0); i++) {
    const row: Record<string, number> = {};
    for (const f of NUMERIC_FIELDS) {
      const n = toNumber(rows[i]?.[f]);
      if (n !== null) row[f] = n;
    }
    if ('twsKn' in row) kept.push(row);
  }
  if (!kept.length) return 0;
  kept.sort((a, b) => a.twsKn! - b.twsKn!);
  const entry = {
    rows: kept,
    windRangeMeasuredKn: [kept[0].twsKn, kept[kept.length - 1].twsKn],
    savedAt: Date.now(),
  };
  store().setItem(polarStorageKey(name), JSON.stringify(entry));
  return kept.length;
}

/** Removes the class's stored rows. A failing removal reaches the caller. */
export function resetPolar(className: string | null | undefined): void {
  const name = String(className ?? '').trim();
  if (!name) return;
  store().removeItem(polarStorageKey(name));
}

export function insideMeasuredRange(table: PolarTable | null | undefined, tws: number): boolean | null {
  const r = table?.windRangeMeasuredKn;
  if (!Array.isArray(r) || !Number.isFinite(tws)) return null;
  return tws >= r[0] && tws <= r[1];
}

export function targetsAt(table: PolarTable | null | undefined, tws: number): PolarRow | null {
  if (!table || !Number.isFinite(tws) || !table.rows?.length) return null;
  const t = engineWind().polarTargetsAt(flattenRows(table.rows as Record<string, unknown>[]), tws);
  if (!t) return null;
  if (t.copyOf !== undefined) return { ...table.rows[t.copyOf], extrapolated: !!t.extrapolated };
  return t.row as PolarRow;
}

// Routes of the engine's reading: 0 upwind speed, 1 tack angle, 2 downwind speed.
function read(table: PolarTable | null | undefined, route: number, value: number): PolarReading | null {
  if (!table || !table.rows?.length || !Number.isFinite(value)) return null;
  return engineWind().polarRead(flattenRows(table.rows as Record<string, unknown>[]), route, value) as PolarReading | null;
}

export const twsFromUpwindSpeed = (table: PolarTable | null | undefined, upSpdKn: number) => read(table, 0, upSpdKn);
export const twsFromTackAngle = (table: PolarTable | null | undefined, tackAngleDeg: number) => read(table, 1, tackAngleDeg);
export const twsFromDownwindSpeed = (table: PolarTable | null | undefined, dwnSpdKn: number) => read(table, 2, dwnSpdKn);

/** The module's table of operations, in its documented order. */
export const polarStore = {
  NUMERIC_FIELDS,
  getPolar,
  hasPolar,
  insideMeasuredRange,
  resetPolar,
  savePolar,
  shippedClasses,
  targetsAt,
  twsFromDownwindSpeed,
  twsFromTackAngle,
  twsFromUpwindSpeed,
};
