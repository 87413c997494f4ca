import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { beforeAll, describe, expect, it } from 'vitest';
import * as wasm from '../engine/core';
import { loadEngineNode } from '../engine/load-node';
import { isNum, isNumber, roundTo, upperMedian } from './numbers';

// tests/vectors/js_number.json was written by node (tests/vectors/js_number.gen.mjs); numbers are String(x) text.
interface Table {
  toText: { x: string; text: string; json: string }[];
  round: { x: string; want: string }[];
  roundTo: { x: string; d: number; want: string }[];
  deviceOrder: { ids: string[]; want: string[] }[];
}
const table = JSON.parse(readFileSync(resolve(__dirname, '../../tests/vectors/js_number.json'), 'utf8')) as Table;
const n = Number;

beforeAll(async () => {
  await loadEngineNode();
});

describe('roundTo', () => {
  it('matches node on every vector, the sign of zero included', () => {
    for (const r of table.roundTo) expect(roundTo(n(r.x), r.d), JSON.stringify(r)).toBe(n(r.want));
  });
  it.each([
    [1.005, 2, 1],
    [2.5, 0, 3],
    [-2.5, 0, -3],
    [1.115, 2, 1.11],
    [-0.001, 2, -0],
  ])('rounds %d to %d decimals as %d', (x, d, want) => {
    expect(roundTo(x, d)).toBe(want);
  });
});

describe('engine number helpers (WebAssembly) on the node vectors', () => {
  it('numberToText and jsonNumber write what String and JSON.stringify write', () => {
    for (const r of table.toText) {
      expect(wasm.numberToText(n(r.x)), r.x).toBe(r.text);
      expect(wasm.jsonNumber(n(r.x)), r.x).toBe(r.json);
    }
  });
  it('jsRound is Math.round', () => {
    for (const r of table.round) expect(wasm.jsRound(n(r.x)), r.x).toBe(n(r.want));
  });
  it('roundTo is Number(x.toFixed(d))', () => {
    for (const r of table.roundTo) expect(wasm.roundTo(n(r.x), r.d), JSON.stringify(r)).toBe(n(r.want));
  });
  it('orderDeviceIds gives a plain object\'s key order', () => {
    for (const r of table.deviceOrder) expect(wasm.orderDeviceIds(r.ids)).toEqual(r.want);
  });
});

describe('isNum, isNumber and upperMedian', () => {
  it.each([
    [1.5, true, true],
    [Infinity, false, true],
    [Number.NaN, false, false],
    ['3', false, false],
    [null, false, false],
  ])('%o: isNum %s, isNumber %s', (v, finite, number) => {
    expect([isNum(v), isNumber(v)]).toEqual([finite, number]);
  });

  it.each([
    [[3, 1, 2, 4], 3],
    [[5, Number.NaN, null, 1], 5],
    [[70], 70],
    [[], null],
    [[null, undefined, 'x'], null],
  ])('the upper median of %o is %s', (xs, m) => expect(upperMedian(xs)).toBe(m));
});
