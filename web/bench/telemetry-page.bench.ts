// One full telemetry page of a large fleet (100 000 rows of the service's 15 fields, some 11 MB of JSON) from its bytes
// into the race's row store, as the load does for each page, beside what any load pays for it anyway: decoding the
// bytes and JSON.parse of the text. Also prints the store's bytes per row.
import { afterAll, bench, describe } from 'vitest';
import { loadEngineNode } from '../engine/load-node';
import { CellRows } from '../core/cell-rows';
import { RowStore } from '../core/row-store';
import { readTelemetryPage } from '../core/telemetry-page';

const FIELDS = ['ts', 'sn', 'division', 'sail_number', 'race_number', 'start_number', 'race_stage', 'role', 'latitude',
  'longitude', 'pitch', 'roll', 'heading', 'sog', 'status'];
const BOATS = 100;
const ROWS = 100000;
const T0 = 1717236000000;

// Rows as the generator writes them: 10 Hz, positions to 1e-7 degree, angles to 0.1, speeds to 0.01 knot.
function pageText(): string {
  const rows: string[] = [];
  for (let i = 0; i < ROWS; i++) {
    const b = i % BOATS;
    const s = Math.floor(i / BOATS);
    const lat = Math.round((54.4 + b * 1e-4 + s * 3e-6) * 1e7) / 1e7;
    const lon = Math.round((18.6 + s * 2e-6 - b * 1e-4) * 1e7) / 1e7;
    const heading = Math.round(((s * 0.7 + b * 3.6) % 360) * 10) / 10;
    const sog = Math.round((6 + ((s + b) % 40) / 10) * 100) / 100;
    rows.push(JSON.stringify([T0 + s * 100, 20000 + b, 'J/70 Open', `GER ${b}`, 1, 1, s < 500 ? 'starting' : 'racing',
      'competitor', lat, lon, Math.round(((s % 7) - 3) * 10) / 10, Math.round(((b % 11) - 5) * 10) / 10, heading, sog, 0]));
  }
  return `{"Fields":${JSON.stringify(FIELDS)},"Rows":[${rows.join(',')}]}`;
}

await loadEngineNode();
const bytes = new TextEncoder().encode(pageText());
const stored: string[] = [];

afterAll(() => {
  const s = new RowStore();
  s.appendCells(readTelemetryPage(bytes).Rows as CellRows);
  let held = 0;
  for (let c = 0; c < FIELDS.length; c++) {
    const col = s.storedColumn(c);
    if (col && 'v' in col && ArrayBuffer.isView(col.v)) held += col.v.byteLength;
    if (col && 'k' in col && ArrayBuffer.isView(col.k)) held += col.k.byteLength;
  }
  stored.push(`  row store: ${(held / ROWS).toFixed(1)} bytes a row (the page's JSON: ${(bytes.length / ROWS).toFixed(1)} bytes a row)`);
  console.log(`\nTelemetry page of ${ROWS.toLocaleString()} rows, ${(bytes.length / 1048576).toFixed(1)} MB:\n${stored.join('\n')}`);
});

describe('a full telemetry page into the row store', () => {
  bench('decode + JSON.parse (baseline)', () => {
    JSON.parse(new TextDecoder().decode(bytes));
  }, { iterations: 10, warmupIterations: 2 });

  bench('engine read + row store', () => {
    const rows = readTelemetryPage(bytes).Rows;
    new RowStore().appendCells(rows as CellRows);
  }, { iterations: 10, warmupIterations: 2 });
});
