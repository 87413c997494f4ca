import { beforeAll, describe, expect, it } from 'vitest';
import { parseVkx, quaternionToAttitude } from './import';
import { loadEngineNode } from './load-node';

beforeAll(async () => {
  await loadEngineNode();
});

// A little-endian record builder for fixtures.
function records(...parts: [number, (v: DataView) => void, number][]): Uint8Array {
  const size = parts.reduce((n, [, , len]) => n + 1 + len, 0);
  const out = new Uint8Array(size);
  let at = 0;
  for (const [key, fill, len] of parts) {
    out[at] = key;
    fill(new DataView(out.buffer, at + 1, len));
    at += 1 + len;
  }
  return out;
}
const sample = (ts: number, lat: number, cogRad = 0): [number, (v: DataView) => void, number] => [
  2,
  (v) => {
    v.setBigUint64(0, BigInt(ts), true);
    v.setInt32(4 + 4, Math.round(lat * 1e7), true);
    v.setFloat32(16, 4, true);
    v.setFloat32(20, cogRad, true);
    v.setFloat32(28, 1, true);
  },
  44,
];

describe('parseVkx in WebAssembly', () => {
  it('reads the literal one-record file', () => {
    const bytes = Uint8Array.from([
      0x02, 0xe8, 0x03, 0, 0, 0, 0, 0, 0, 0x40, 0x25, 0x33, 0x21, 0x40, 0x59, 0x73, 0x07, 0, 0, 0xa0, 0x40, 0xdb, 0x0f,
      0xc9, 0x3f, 0, 0, 0, 0, 0, 0, 0x80, 0x3f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    ]);
    const r = parseVkx(bytes);
    expect(r.samples.ts).toBeInstanceOf(Float64Array);
    expect(Array.from(r.samples.ts)).toEqual([1000]);
    expect(r.samples.lat[0]).toBeCloseTo(55.7, 9);
    expect(r.samples.lon[0]).toBeCloseTo(12.5, 9);
    expect(r.samples.sog[0]).toBe(5);
    expect(r.samples.cog[0]).toBeCloseTo(90, 4);
    expect(r.meta).toMatchObject({
      formatVersion: 5,
      formatName: 'VKX 1.4',
      sampleCount: 1,
      startTs: 1000,
      endTs: 1000,
      actualRateHz: null,
      logRateHz: null,
      strayBytes: 0,
      unknownKeys: [],
      unsafeVersion: false,
    });
  });

  it('sorts samples, keeps the other lists in file order and names timer codes', () => {
    const bytes = records(
      sample(3000, 1, -Math.PI / 2),
      [4, (v) => { v.setBigUint64(0, 10n, true); v.setUint8(8, 3); v.setInt32(9, -2, true); }, 13],
      sample(1000, 2),
      [4, (v) => { v.setBigUint64(0, 5n, true); v.setUint8(8, 7); }, 13],
      [5, (v) => { v.setUint8(8, 0); v.setFloat32(9, 55.5, true); }, 17],
      [10, (v) => { v.setFloat32(8, 270.5, true); v.setFloat32(12, 6.25, true); }, 16],
    );
    const withStray = new Uint8Array(bytes.length + 1);
    withStray.set(bytes.subarray(0, 45));
    withStray[45] = 9;
    withStray.set(bytes.subarray(45), 46);
    const r = parseVkx(withStray);
    expect(Array.from(r.samples.ts)).toEqual([1000, 3000]);
    expect(r.samples.cog[1]).toBeCloseTo(270, 4);
    expect(r.timerEvents).toEqual([
      { ts: 10, event: 'RACE_START', value: -2 },
      { ts: 5, event: 7, value: 0 },
    ]);
    expect(r.linePositions).toEqual([{ ts: 0, end: 'pin', lat: 55.5, lon: 0 }]);
    expect(r.wind).toEqual([{ ts: 0, directionDeg: 270.5, speedMs: 6.25 }]);
    expect(r.meta.strayBytes).toBe(1);
    expect(r.meta.unknownKeys).toEqual([9]);
    expect(r.meta.actualRateHz).toBe(1);
  });

  it('takes an empty buffer and random bytes without throwing', () => {
    expect(parseVkx(new Uint8Array(0)).meta.sampleCount).toBe(0);
    let seed = 11;
    const rand = () => ((seed = (seed * 1103515245 + 12345) >>> 0) >>> 16) & 255;
    const junk = Uint8Array.from({ length: 20000 }, rand);
    const r = parseVkx(junk.buffer);
    expect(r.meta.sampleCount).toBe(r.samples.ts.length);
  });

  it('turns the identity quaternion into a level boat heading north', () => {
    expect(quaternionToAttitude(1, 0, 0, 0)).toEqual({ heading: 0, trim: 0, heel: 0 });
  });
});
