// The race build in the page for an M-sized race (50 boats, 90 minutes at 1 Hz, about 270 000 rows in three pages):
// the row-to-column conversion plus the WebAssembly build, beside JSON.parse of the same pages, which every load
// pays anyway. Target: the build within the parse time.
import { bench, describe } from 'vitest';
import { loadEngineNode } from '../engine/load-node';
import { buildRace, rowsToColumns, type RaceBuildRequest } from '../engine/playback';
import type { TelemetryRow } from '../core/race-records';
import { buildRequest } from '../playback/test-harness';

const FIELDS = ['ts', 'sn', 'sail_number', 'race_stage', 'role', 'latitude', 'longitude', 'heading', 'sog', 'status'];
const GUN = 1717236000000;
const BOATS = 50;
const SECONDS = 5400;
const M_PER_DEG = 111319.5;
const COS = Math.cos((55.9 * Math.PI) / 180);
const at = (x: number, y: number): [number, number] => [55.9 + y / M_PER_DEG, 12.6 + x / (M_PER_DEG * COS)];

function raceRows(): TelemetryRow[] {
  const rows: TelemetryRow[] = [];
  for (let s = -180; s < SECONDS; s++) {
    const t = GUN + s * 1000;
    if (s % 10 === 0) {
      rows.push([t, 1001, 'Pin', 'racing', 'mark', ...at(-300, 0), 0, 0, null]);
      rows.push([t, 1002, 'RC', 'racing', 'committee', ...at(300, 0), 0, 0, null]);
      rows.push([t, 1003, 'Top', 'racing', 'mark', ...at(0, 1800), 0, 0, null]);
    }
    for (let b = 0; b < BOATS; b++) {
      // Laps of a 1.8 km windward-leeward course in 100 m tacking boards.
      const u = Math.max(0, s - b) * 4.5;
      const lap = u % 3600;
      const y = lap < 1800 ? lap : 3600 - lap;
      const x = lap < 1800 ? Math.abs(((u / 2) % 200) - 100) - 50 + b : b;
      rows.push([t, 2000 + b, `GER ${b}`, s < 0 ? 'starting' : 'racing', 'competitor', ...at(x, y), lap < 1800 ? 45 : 180, 8.7, 0]);
    }
  }
  return rows;
}

await loadEngineNode();
const pages: string[] = [];
{
  const all = raceRows();
  for (let i = 0; i < all.length; i += 100000) pages.push(JSON.stringify({ Fields: FIELDS, Rows: all.slice(i, i + 100000) }));
}
const rows: TelemetryRow[] = pages.flatMap((p) => (JSON.parse(p) as { Rows: TelemetryRow[] }).Rows);

function request(): RaceBuildRequest {
  const race = { begin: GUN - 180000, start: GUN, end: GUN + SECONDS * 1000, raceNumberText: '1' };
  return buildRequest({ ...rowsToColumns(FIELDS, rows), raceIndex: 0, eventId: 'bench', race }, {
    schemaMarks: [
      { sn: '1001', achievementType: 'start_line', markIndex: 0 },
      { sn: '1002', achievementType: 'start_line', markIndex: 1 },
      { sn: '1003', achievementType: 'port_rounding_zone', markIndex: 0 },
    ],
  });
}

describe('race build, M race in the page', () => {
  bench('JSON.parse of the telemetry pages (baseline)', () => {
    for (const p of pages) JSON.parse(p);
  }, { iterations: 5, warmupIterations: 1 });

  bench('rows to columns + engine build', () => {
    buildRace(request());
  }, { iterations: 5, warmupIterations: 1 });
});
