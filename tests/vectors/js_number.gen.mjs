#!/usr/bin/env node
// Writes js_number.json from real JavaScript (node): the answers the engine's JS-compatible number helpers must give.
// Run: node tests/vectors/js_number.gen.mjs   (seeded: the same file every time)
// Numbers are written as the text String() gives ("-0" for minus zero), which reads back exactly.
import { writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const enc = (x) => (Object.is(x, -0) ? '-0' : String(x));

// xorshift128+ on BigInt: reproducible bit patterns without a library.
let s0 = 0x9e3779b97f4a7c15n, s1 = 0xbf58476d1ce4e5b9n;
const M = (1n << 64n) - 1n;
function next64() {
  let x = s0;
  const y = s1;
  s0 = y;
  x ^= (x << 23n) & M;
  s1 = x ^ y ^ (x >> 17n) ^ (y >> 26n);
  return (s1 + y) & M;
}
const buf = new DataView(new ArrayBuffer(8));
function randomDouble() {
  buf.setBigUint64(0, next64());
  return buf.getFloat64(0);
}
const rnd = () => Number(next64() >> 11n) / 2 ** 53;

const special = [
  0, -0, NaN, Infinity, -Infinity, 1, -1, 0.1, 0.2, 0.1 + 0.2, 1 / 3, 2 / 3, 100, 1e6, 123456789, 1e20, 1e21, 1.5e21,
  123e20, 999999999999999900000, 1e-6, 1e-7, 1.5e-7, 0.000001234, 0.0000001234, 5e-324, -5e-324, 2.2250738585072014e-308,
  Number.MAX_VALUE, Number.MIN_SAFE_INTEGER, Number.MAX_SAFE_INTEGER, 2 ** 52, 2 ** 52 + 1, 2 ** 53, 2 ** 53 + 2, 2 ** 64,
  0.5, -0.5, 1.5, -1.5, 2.5, -2.5, 0.49999999999999994, -0.49999999999999994, 4503599627370495.5, -4503599627370495.5,
  1.005, -1.005, 1.115, 1.255, 0.285, 2.675, 8.345, 1.45, -1.45, 0.125, -0.125, 0.375, 1234.5678, -0.001, 0.0005,
  12.3456789, 359.99999999, 1.943844, 111319.5, 6371000, 0.15, 0.08, 0.12, 0.28, 9.995, 99.995, 999.9995, 1e-10,
  0.1e-5, 45.00000000000001, 1e300, -1e-300, 4.35, 1.0000000000000002, 0.9999999999999999,
];

const values = [...special];
for (let i = 0; i < 150; i++) values.push(randomDouble());
for (let i = 0; i < 150; i++) {
  // Figures of the sizes the page rounds: metres, knots, degrees, seconds, with 0 to 6 decimals.
  const mag = 10 ** Math.floor(rnd() * 9 - 3);
  const v = (rnd() * 2 - 1) * mag;
  values.push(v);
  values.push(Math.round(v * 1000) / 1000 + 0.0005 * (rnd() < 0.5 ? 1 : -1)); // near a third-decimal half
}
for (let i = 0; i < 40; i++) values.push(Math.floor(rnd() * 2000 - 1000) + 0.5); // exact halves

const toText = values.map((x) => ({ x: enc(x), text: String(x), json: JSON.stringify(x) }));
const round = values.map((x) => ({ x: enc(x), want: enc(Math.round(x)) }));
const roundTo = [];
for (const x of values) {
  for (const d of [0, 1, 2, 3, 6]) {
    if (!Number.isFinite(x)) roundTo.push({ x: enc(x), d, want: enc(x) });
    else roundTo.push({ x: enc(x), d, want: enc(Number(x.toFixed(d))) });
  }
}

// Device ids: a plain object's key order given the creation order.
function order(ids) {
  const o = {};
  for (const id of ids) o[id] = true;
  return Object.keys(o);
}
const idCases = [
  ['manual_pin', '12', '3', 'manual_rc', '100'],
  ['007', '7', '0', '-1', '1.5', '1e3', ' 5', '10', '9'],
  ['4294967295', '4294967294', '4294967296', '2', '18446744073709551616', '99999999999'],
  ['b', 'a', '1', 'a', '1'],
  [],
  ['__proto__x', 'constructor', '42'],
];
for (let i = 0; i < 10; i++) {
  const ids = [];
  const n = 3 + Math.floor(rnd() * 12);
  for (let j = 0; j < n; j++) {
    const r = rnd();
    if (r < 0.5) ids.push(String(Math.floor(rnd() * 1e6)));
    else if (r < 0.65) ids.push(String(Math.floor(rnd() * 2 ** 34)));
    else if (r < 0.8) ids.push(`manual_${['pin', 'rc', 'top', 'gate_l'][Math.floor(rnd() * 4)]}`);
    else ids.push(`0${Math.floor(rnd() * 100)}`);
  }
  idCases.push(ids);
}
const deviceOrder = idCases.map((ids) => ({ ids, want: order(ids) }));

const out = {
  about:
    'Written by tests/vectors/js_number.gen.mjs from node ' + process.version + '. Numbers are given as String(x) text ' +
    '("-0" for minus zero). toText: String(x) and JSON.stringify(x); round: Math.round; roundTo: ' +
    'Number(x.toFixed(d)); deviceOrder: the key order of a plain object filled in the given order.',
  toText,
  round,
  roundTo,
  deviceOrder,
};
// One row a line, so a change of the generator shows as a readable diff.
const text = '{\n' + Object.entries(out).map(([k, v]) => Array.isArray(v)
  ? `  ${JSON.stringify(k)}: [\n${v.map((r) => '    ' + JSON.stringify(r)).join(',\n')}\n  ]`
  : `  ${JSON.stringify(k)}: ${JSON.stringify(v)}`).join(',\n') + '\n}\n';
writeFileSync(join(dirname(fileURLToPath(import.meta.url)), 'js_number.json'), text);
