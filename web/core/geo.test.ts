import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { beforeAll, describe, expect, it } from 'vitest';
import * as wasm from '../engine/core';
import { loadEngineNode } from '../engine/load-node';
import * as geo from './geo';

// tests/vectors/geodesy.json (see tests/vectors/geodesy.gen.mjs for the encoding): "args" are the raw values the
// page may pass, null and texts included; both the TypeScript and the WebAssembly functions get them as they are.
type Cell = number | string | null;
type PosCell = { lat: Cell; lon: Cell } | 'undefined';
type Want = number | 'NaN' | 'Infinity' | '-Infinity';
interface Row<A, W = Want> { note: string; args: A[]; want: W; tol: number }
interface Table {
  distanceMeters: Row<Cell>[];
  bearingDeg: Row<Cell>[];
  destinationPoint: Row<Cell, { lat: Want; lon: Want }>[];
  sideOfLine: Row<PosCell>[];
  crossTrackMeters: Row<PosCell>[];
  distanceToSegmentMeters: Row<PosCell>[];
}
const table = JSON.parse(readFileSync(resolve(__dirname, '../../tests/vectors/geodesy.json'), 'utf8')) as Table;

function raw(c: Cell): unknown {
  if (typeof c !== 'string') return c;
  if (c === 'undefined') return undefined;
  if (c.startsWith('text:')) return c.slice(5);
  return Number(c);
}
const rawPos = (p: PosCell) => (p === 'undefined' ? undefined : { lat: raw(p.lat), lon: raw(p.lon) });

function expectClose(got: number, want: Want, tol: number) {
  if (typeof want === 'string') expect(got).toBe(Number(want));
  else expect(Math.abs(got - want)).toBeLessThanOrEqual(tol);
}

beforeAll(async () => {
  await loadEngineNode();
});

type Scalar4 = (a: never, b: never, c: never, d: never) => number;
type Pos3 = (a: never, b: never, c: never) => number;
const sides = { TypeScript: geo, WebAssembly: wasm } as const;

describe.each(Object.entries(sides))('geodesy in %s on the shared vectors', (_side, impl) => {
  describe.each(['distanceMeters', 'bearingDeg'] as const)('%s', (fn) => {
    it.each(table[fn].map((r) => [r.note, r] as const))('%s', (_n, r) => {
      const [a, b, c, d] = r.args.map(raw) as never[];
      expectClose((impl[fn] as Scalar4)(a, b, c, d), r.want, r.tol);
    });
  });

  describe('destinationPoint', () => {
    it.each(table.destinationPoint.map((r) => [r.note, r] as const))('%s', (_n, r) => {
      const [a, b, c, d] = r.args.map(raw) as never[];
      const got = (impl.destinationPoint as (a: never, b: never, c: never, d: never) => { lat: number; lon: number })(a, b, c, d);
      expectClose(got.lat, r.want.lat, r.tol);
      expectClose(got.lon, r.want.lon, r.tol);
    });
  });

  describe.each(['sideOfLine', 'crossTrackMeters', 'distanceToSegmentMeters'] as const)('%s', (fn) => {
    it.each(table[fn].map((r) => [r.note, r] as const))('%s', (_n, r) => {
      const [a, b, c] = r.args.map(rawPos) as never[];
      expectClose((impl[fn] as Pos3)(a, b, c), r.want, r.tol);
    });
  });
});

describe('geodesy signs', () => {
  // The two line measures disagree in sign on purpose; a caller mixing them up flips every crossing.
  it('sideOfLine is positive left of a -> b, crossTrackMeters positive right', () => {
    const a = { lat: 0, lon: 0 };
    const b = { lat: 1, lon: 0 };
    const east = { lat: 0.5, lon: 0.01 };
    expect(geo.sideOfLine(a, b, east)).toBeLessThan(0);
    expect(geo.crossTrackMeters(east, a, b)).toBeGreaterThan(0);
  });
});

describe('isPosition and positionOf', () => {
  // (0, 0) is a place in the Gulf of Guinea; null, NaN, text and a missing coordinate are no position.
  it.each([
    [{ lat: 0, lon: 0 }, true],
    [{ lat: -33.9, lon: 151.2 }, true],
    [{ lat: 55.9, lon: NaN }, false],
    [{ lat: Infinity, lon: 12.5 }, false],
    [{ lat: '55.9', lon: 12.5 }, false],
    [{ lat: 55.9 }, false],
    [{ lat: null, lon: 12.5 }, false],
    [null, false],
    [undefined, false],
  ] as [{ lat?: unknown; lon?: unknown } | null | undefined, boolean][])('%j holds a position: %s', (p, held) => {
    expect(geo.isPosition(p)).toBe(held);
    expect(geo.positionOf(p)).toEqual(held ? { lat: p!.lat, lon: p!.lon } : null);
  });

  it('takes (0, 0) for no fix where a tracker reports it, and nowhere else', () => {
    expect(geo.isPosition({ lat: 0, lon: 0 })).toBe(true);
    expect(geo.isFixPosition({ lat: 0, lon: 0 })).toBe(false);
    expect(geo.isFixPosition({ lat: 0, lon: 12.5 })).toBe(true);
    expect(geo.isFixPosition({ lat: 55.9, lon: NaN })).toBe(false);
  });

  it('gives a record of its own, without the fields beside the position', () => {
    const mark = { lat: 55.9, lon: 12.5, role: 'top' };
    const p = geo.positionOf(mark)!;
    expect(p).toEqual({ lat: 55.9, lon: 12.5 });
    p.lat = 0;
    expect(mark.lat).toBe(55.9);
  });
});
