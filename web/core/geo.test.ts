import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { beforeAll, describe, expect, it } from 'vitest';
import * as engine from '../engine/engine';
import { loadEngineNode } from '../engine/load-node';
import * as geo from './geo';

interface Row { args: (number | null)[]; want: number; tol: number }
const table = JSON.parse(readFileSync(resolve(__dirname, '../../tests/vectors/geodesy.json'), 'utf8')) as Record<string, Row[]>;
// null in the table is a missing coordinate: undefined on the page.
const args = (r: Row) => r.args.map((a) => (a === null ? undefined : a)) as number[];

beforeAll(async () => {
  await loadEngineNode();
});

describe('distanceMeters on the shared vectors', () => {
  it.each(table.distanceMeters)('TypeScript %j', (r) => {
    const [a, b, c, d] = args(r);
    expect(Math.abs(geo.distanceMeters(a, b, c, d) - r.want)).toBeLessThanOrEqual(r.tol);
  });
  it.each(table.distanceMeters)('WebAssembly %j', (r) => {
    const [a, b, c, d] = args(r);
    expect(Math.abs(engine.distanceMeters(a, b, c, d) - r.want)).toBeLessThanOrEqual(r.tol);
  });
});
