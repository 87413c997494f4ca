// Device session files for the browser tests, written from a generated regatta's telemetry rows: one .vkx per boat
// with its position samples and the race timer's start.
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const KNOTS_PER_MS = 1.94384;
const SAMPLE_BYTES = 45;
const TIMER_BYTES = 14;
const RACE_START = 3;

export interface GeneratedBoat {
  sn: string;
  sail: string;
  rows: { ts: number; lat: number; lon: number; sogKn: number; headingDeg: number }[];
}

/** The competitors of a generated event folder, each with its rows in time order. */
export function generatedBoats(eventDir: string): { gunTs: number; boats: GeneratedBoat[] } {
  const fields: string[] = JSON.parse(readFileSync(join(eventDir, 'fields.json'), 'utf8'));
  const at = (name: string) => fields.indexOf(name);
  const [ts, sn, sail, role, lat, lon, sog, heading] = ['ts', 'sn', 'sail_number', 'role', 'latitude', 'longitude', 'sog', 'heading'].map(at);
  const summary = JSON.parse(readFileSync(join(eventDir, 'summary.json'), 'utf8'));
  const byBoat = new Map<string, GeneratedBoat>();
  for (const line of readFileSync(join(eventDir, 'rows.ndjson'), 'utf8').split('\n')) {
    if (!line) continue;
    const r = JSON.parse(line) as unknown[];
    if (r[role] !== 'competitor' || typeof r[lat] !== 'number' || typeof r[lon] !== 'number') continue;
    const id = String(r[sn]);
    let boat = byBoat.get(id);
    if (!boat) byBoat.set(id, (boat = { sn: id, sail: String(r[sail]), rows: [] }));
    boat.rows.push({ ts: r[ts] as number, lat: r[lat] as number, lon: r[lon] as number, sogKn: Number(r[sog]) || 0, headingDeg: Number(r[heading]) || 0 });
  }
  return { gunTs: summary.divisions[0].races[0].start, boats: [...byBoat.values()] };
}

/** A .vkx session: key-2 position samples (little endian) and a RACE_START timer event at the gun. */
export function vkxOf(boat: GeneratedBoat, gunTs: number): Buffer {
  const out = Buffer.alloc(boat.rows.length * SAMPLE_BYTES + TIMER_BYTES);
  let at = 0;
  for (const r of boat.rows) {
    out[at] = 2;
    out.writeBigUInt64LE(BigInt(Math.round(r.ts)), at + 1);
    out.writeInt32LE(Math.round(r.lat * 1e7), at + 9);
    out.writeInt32LE(Math.round(r.lon * 1e7), at + 13);
    out.writeFloatLE(r.sogKn / KNOTS_PER_MS, at + 17);
    out.writeFloatLE((r.headingDeg * Math.PI) / 180, at + 21);
    out.writeFloatLE(0, at + 25);
    out.writeFloatLE(1, at + 29); // attitude quaternion w: level
    at += SAMPLE_BYTES;
  }
  out[at] = 4;
  out.writeBigUInt64LE(BigInt(gunTs), at + 1);
  out[at + 9] = RACE_START;
  return out;
}

/** Session files of the first `count` competitors of a generated event folder, written to a fresh temporary folder as
 * atlas_1.vkx, atlas_2.vkx, …, as a user would pick them. */
export function vkxFilesOf(eventDir: string, count: number): string[] {
  const { gunTs, boats } = generatedBoats(eventDir);
  const dir = mkdtempSync(join(tmpdir(), 'selvane-vkx-'));
  return boats.slice(0, count).map((b, i) => {
    const path = join(dir, `atlas_${i + 1}.vkx`);
    writeFileSync(path, vkxOf(b, gunTs));
    return path;
  });
}
