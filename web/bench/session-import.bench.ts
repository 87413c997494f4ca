// A real-size device session: 20 boats as 20 .vkx files, 10 Hz for two hours (1.44 M samples, 65 MB). Reading the
// files, merging them into telemetry rows, and the race build that replays them, beside JSON.parse of the same rows
// as telemetry pages, which a race loaded from the service pays anyway.
import { setFlagsFromString } from 'node:v8';
import { runInNewContext } from 'node:vm';
import { bench, describe } from 'vitest';
import { loadEngineNode } from '../engine/load-node';
import { buildRace, rowsToColumns } from '../engine/playback';
import { loadRace } from '../playback/race-build';
import { buildRequest, harness } from '../playback/test-harness';
import { loadSessionFleet, readSessionFile, sessionRowFields, type SessionBoat } from '../import/session-files';
import { RowStore, type RaceRows } from '../core/row-store';

const BOATS = 20;
const HZ = 10;
const SAMPLES = 2 * 3600 * HZ;
const T0 = 1719835200000;

function sessionFile(boat: number): Uint8Array {
  const out = new Uint8Array(SAMPLES * 45 + 14);
  const v = new DataView(out.buffer);
  for (let i = 0; i < SAMPLES; i++) {
    const at = i * 45;
    const s = i / HZ;
    out[at] = 2;
    v.setBigUint64(at + 1, BigInt(T0 + i * (1000 / HZ)), true);
    // Boards of a windward-leeward course, each boat a little behind the one before.
    const u = Math.max(0, s - boat * 3) * 4.5;
    const lap = u % 3600;
    const y = lap < 1800 ? lap : 3600 - lap;
    const x = lap < 1800 ? Math.abs(((u / 2) % 200) - 100) - 50 + boat * 5 : boat * 5;
    v.setInt32(at + 9, Math.round((55.9 + y / 111319.5) * 1e7), true);
    v.setInt32(at + 13, Math.round((12.6 + x / 62300) * 1e7), true);
    v.setFloat32(at + 17, 4.5, true);
    v.setFloat32(at + 21, lap < 1800 ? 0.8 : 3.1, true);
    v.setFloat32(at + 29, 1, true);
  }
  const t = SAMPLES * 45;
  out[t] = 4;
  v.setBigUint64(t + 1, BigInt(T0 + 600000), true);
  out[t + 9] = 3;
  return out;
}

await loadEngineNode();
const files = Array.from({ length: BOATS }, (_, b) => ({ name: `/sessions/Atlas ${b + 1}.vkx`, buffer: sessionFile(b) }));
let rows = new RowStore();
const service = { currentEventId: null as string | null, currentDivision: null as string | null, raceRowsCache: new Map<number, RaceRows>() };
const store = { set() {} };

function importFleet(): void {
  const boats: SessionBoat[] = files.map((f, i) => ({ parsed: readSessionFile(f).parsed, boatName: `DEN ${i + 1}`, sn: 900001 + i }));
  loadSessionFleet(service, store, boats);
  rows = service.raceRowsCache.get(0) as RowStore;
}
// The memory the imported rows hold, per million samples, beside the budget of 250 MB (after a collection each
// side): the JS heap, and the heap with the typed arrays beside it (where the rows and columns are held).
const MB_PER_MILLION_BUDGET = 250;
const collect = (() => {
  setFlagsFromString('--expose-gc');
  return runInNewContext('gc') as () => void;
})();
const held = (): [number, number] => {
  const m = process.memoryUsage();
  return [m.heapUsed, m.heapUsed + m.arrayBuffers];
};
const minus = (a: [number, number], b: [number, number]): [number, number] => [a[0] - b[0], a[1] - b[1]];
collect();
const before = held();
importFleet();
collect();
const mbPerMillion = (bytes: number) => (bytes / 1048576 / (rows.length / 1e6)).toFixed(0);
const perMillion = ([heap, all]: [number, number]) =>
  `${(heap / 1048576).toFixed(0)} MB heap (${mbPerMillion(heap)} MB per million samples), ` +
  `${(all / 1048576).toFixed(0)} MB with typed arrays (${mbPerMillion(all)} MB per million samples)`;
const rowsHeld = minus(held(), before);
// The same rows built into the page's tracks, as the import leaves them on the playback service.
const page = harness({ loadRace: (svc, i) => loadRace(svc, i) });
loadSessionFleet(page.service, page.store, files.map((f, i) => ({ parsed: readSessionFile(f).parsed, boatName: `DEN ${i + 1}`, sn: 900001 + i })));
await page.service.loadRace(0);
page.service.stop();
collect();
const pageHeld = minus(minus(held(), before), rowsHeld);
console.log(`\nsession import of ${rows.length.toLocaleString()} samples (after a collection):\n` +
  `  the merged rows: ${perMillion(rowsHeld)}\n  the rows and tracks a built import holds: ${perMillion(pageHeld)}` +
  `  | budget ${MB_PER_MILLION_BUDGET} MB per million samples`);
const pages: string[] = [];
for (let i = 0; i < rows.length; i += 100000) pages.push(JSON.stringify({ Fields: sessionRowFields, Rows: rows.rows(i, i + 100000) }));

describe(`session import, ${BOATS} boats at ${HZ} Hz for 2 h (${rows.length.toLocaleString()} rows)`, () => {
  bench('JSON.parse of the same rows as telemetry pages (baseline)', () => {
    for (const p of pages) JSON.parse(p);
  }, { iterations: 2, warmupIterations: 0 });

  bench('read 20 files and merge their rows', importFleet, { iterations: 2, warmupIterations: 0 });

  bench('race build of the session', () => {
    const race = { begin: T0, start: T0 + 600000, end: T0 + SAMPLES * 100, raceNumberText: '1' };
    buildRace(buildRequest({ ...rowsToColumns([...sessionRowFields], rows), raceIndex: 0, eventId: service.currentEventId!, race },
      { deviceSession: true }));
  }, { iterations: 2, warmupIterations: 0 });
});
