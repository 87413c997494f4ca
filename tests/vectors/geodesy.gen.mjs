#!/usr/bin/env node
// Writes geodesy.json: the geodesy helpers' answers computed by their JavaScript formulas, for the native engine,
// the WebAssembly engine and the page's TypeScript. Run: node tests/vectors/geodesy.gen.mjs
//
// Arguments are kept as the page may hand them over, coercion included. In "args": a number; null (JavaScript null,
// computed as 0); or a text tag: "undefined", "NaN", "Infinity", "-Infinity", "text:<t>" (the text t). Positions
// are {lat, lon} records with the same cells, or the tag "undefined" for a missing position. "num" holds the same
// arguments after JavaScript's Number() (what the engine receives); non-finite numbers are tags there too. Results:
// numbers, or "NaN", "Infinity", "-Infinity"; "tol" is an absolute tolerance for the libraries' last-bit differences.
import { writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const R = 6371000;
const M_PER_DEG = 111319.5;
const toRad = (d) => (d * Math.PI) / 180;
const toDeg = (r) => (r * 180) / Math.PI;
const bad = (...v) => v.some((x) => isNaN(x));

function distanceMeters(lat1, lon1, lat2, lon2) {
  if (bad(lat1, lon1, lat2, lon2)) return 0;
  const h = Math.sin(toRad(lat2 - lat1) / 2) ** 2 +
    Math.cos(toRad(lat1)) * Math.cos(toRad(lat2)) * Math.sin(toRad(lon2 - lon1) / 2) ** 2;
  return R * 2 * Math.atan2(Math.sqrt(h), Math.sqrt(1 - h));
}
function bearingDeg(lat1, lon1, lat2, lon2) {
  if (bad(lat1, lon1, lat2, lon2)) return 0;
  const p1 = toRad(lat1), p2 = toRad(lat2), dl = toRad(lon2 - lon1);
  const y = Math.sin(dl) * Math.cos(p2);
  const x = Math.cos(p1) * Math.sin(p2) - Math.sin(p1) * Math.cos(p2) * Math.cos(dl);
  return (toDeg(Math.atan2(y, x)) + 360) % 360;
}
function destinationPoint(lat, lon, dist, brg) {
  if (![lat, lon, dist, brg].every((v) => isFinite(v))) {
    return { lat: isFinite(lat) ? Number(lat) : 0, lon: isFinite(lon) ? Number(lon) : 0 };
  }
  const p1 = toRad(lat), l1 = toRad(lon), t = toRad(brg), d = dist / R;
  const p2 = Math.asin(Math.sin(p1) * Math.cos(d) + Math.cos(p1) * Math.sin(d) * Math.cos(t));
  const l2 = l1 + Math.atan2(Math.sin(t) * Math.sin(d) * Math.cos(p1), Math.cos(d) - Math.sin(p1) * Math.sin(p2));
  return { lat: toDeg(p2), lon: toDeg(l2) };
}
const badPos = (...ps) => ps.some((p) => !p || bad(p.lat, p.lon));
function sideOfLine(a, b, p) {
  if (badPos(a, b, p)) return 0;
  return (b.lon - a.lon) * (p.lat - a.lat) - (b.lat - a.lat) * (p.lon - a.lon);
}
function crossTrackMeters(p, a, b) {
  if (badPos(a, b, p)) return 0;
  const d = distanceMeters(a.lat, a.lon, p.lat, p.lon);
  return d * Math.sin(toRad(bearingDeg(a.lat, a.lon, p.lat, p.lon)) - toRad(bearingDeg(a.lat, a.lon, b.lat, b.lon)));
}
function distanceToSegmentMeters(p, a, b) {
  if (badPos(a, b, p)) return 0;
  const dA = distanceMeters(p.lat, p.lon, a.lat, a.lon);
  const dB = distanceMeters(p.lat, p.lon, b.lat, b.lon);
  const kx = M_PER_DEG * Math.cos(toRad(a.lat)), ky = M_PER_DEG;
  const cx = (b.lon - a.lon) * kx, cy = (b.lat - a.lat) * ky;
  const ux = (p.lon - a.lon) * kx, uy = (p.lat - a.lat) * ky;
  const dot = ux * cx + uy * cy;
  if (dot <= 0) return dA;
  if (cx * cx + cy * cy <= dot) return dB;
  return Math.abs(crossTrackMeters(p, a, b));
}

// Encoding of raw arguments and of numbers.
const U = Symbol('undefined');
const T = (t) => ({ text: t });
const decode = (v) => (v === U ? undefined : v && typeof v === 'object' && 'text' in v ? v.text : v);
function enc(v) {
  if (v === U || v === undefined) return 'undefined';
  if (v === null) return null;
  if (typeof v === 'object' && 'text' in v) return `text:${v.text}`;
  if (typeof v === 'number' && !Number.isFinite(v)) return String(v);
  return v;
}
const encPos = (p) => (p === U ? 'undefined' : { lat: enc(p.lat), lon: enc(p.lon) });
const numPos = (p) => (p === U ? 'undefined' : { lat: enc(Number(decode(p.lat))), lon: enc(Number(decode(p.lon))) });
const decPos = (p) => (p === U ? undefined : { lat: decode(p.lat), lon: decode(p.lon) });
const tolOf = (x) => (Number.isFinite(x) ? Math.max(1e-9, Math.abs(x) * 1e-12) : 0);
const out = (x) => (Number.isFinite(x) ? x : String(x));

const lenient = [
  [U, 'a missing coordinate trips the guard'],
  [null, 'null is latitude or longitude 0'],
  [T(''), 'empty text is 0'],
  [T('12.5'), 'numeric text is its number'],
  [T('abc'), 'other text trips the guard'],
  [NaN, 'NaN trips the guard'],
  [Infinity, 'Infinity passes the guard and poisons the result'],
];

function scalarRows(fn, cases) {
  const rows = [];
  for (const [args, note] of cases) {
    const raw = args.map(decode);
    const want = fn(...raw);
    rows.push({ note, args: args.map(enc), num: args.map((a) => enc(Number(decode(a)))), want: out(want), tol: tolOf(want) });
  }
  return rows;
}
function withLenient(base, n) {
  const cases = [];
  for (const [v, note] of lenient) for (let i = 0; i < n; i += n - 1 || 1) {
    const args = base.slice();
    args[i] = v;
    cases.push([args, `${note} (argument ${i + 1})`]);
  }
  return cases;
}

const distanceCases = [
  [[0, 0, 0, 1], 'one degree of longitude on the equator'],
  [[51.5, -0.1, 48.85, 2.35], 'London to Paris'],
  [[10, 20, 10, 20], 'the same point'],
  [[-33.8, 151.2, 40.7, -74.0], 'nearly antipodal, across the date line'],
  [[55.85, 12.55, 55.851, 12.552], 'a race course leg'],
  [[90, 0, -90, 0], 'pole to pole'],
  [[0, 179.9, 0, -179.9], 'across the antimeridian'],
  ...withLenient([55.85, 12.55, 55.86, 12.56], 4),
];
const bearingCases = [
  [[0, 0, 0, 1], 'due east'],
  [[0, 1, 0, 0], 'due west'],
  [[0, 0, 1, 0], 'due north'],
  [[1, 0, 0, 0], 'due south'],
  [[0, 0, 0, 0], 'the same point'],
  [[55.85, 12.55, 55.84, 12.54], 'south-west on a course'],
  [[0, 179.5, 0, -179.5], 'east across the antimeridian'],
  ...withLenient([55.85, 12.55, 55.86, 12.56], 4),
];
const destinationCases = [
  [[0, 0, 111194.92664455874, 90], 'a degree east on the equator'],
  [[55.85, 12.55, 500, 45], 'half a kilometre north-east'],
  [[0, 179.9, 50000, 90], 'the longitude is not wrapped'],
  [[89.9, 0, 30000, 0], 'over the pole'],
  [[55.85, 12.55, 0, 123], 'no distance'],
  [[55.85, 12.55, -1000, 0], 'a negative distance goes backwards'],
  [[55.85, 12.55, U, 0], 'a missing distance gives the start'],
  [[55.85, 12.55, T('x'), 0], 'a text distance gives the start'],
  [[55.85, 12.55, 1000, Infinity], 'an infinite bearing gives the start'],
  [[null, 12.55, 1000, 90], 'a null latitude computes from 0'],
  [[null, 12.55, NaN, 90], 'a null latitude with no distance gives latitude 0'],
  [[T('55.85'), Infinity, U, 0], 'the start with its infinite coordinate replaced by 0'],
  [[U, 12.55, 100, 0], 'a missing latitude gives latitude 0'],
  [[T(''), T('12.5'), 100, 0], 'empty and numeric text'],
];
const destinationRows = destinationCases.map(([args, note]) => {
  const want = destinationPoint(...args.map(decode));
  return { note, args: args.map(enc), num: args.map((a) => enc(Number(decode(a)))),
    want: { lat: out(want.lat), lon: out(want.lon) }, tol: Math.max(tolOf(want.lat), tolOf(want.lon)) };
});

const P = (lat, lon) => ({ lat, lon });
const A = P(0, 0), B = P(1, 0);
const course = [P(55.85, 12.55), P(55.87, 12.56)];
const lineCases = [
  [[A, B, P(0.5, -1)], 'west of a northward line is left'],
  [[A, B, P(0.5, 1)], 'east of a northward line is right'],
  [[A, B, P(2, 0)], 'on the line beyond b'],
  [[course[0], course[1], P(55.86, 12.5)], 'a boat west of a start line'],
  [[course[0], course[1], P(55.86, 12.6)], 'a boat east of a start line'],
  [[course[0], course[1], P(55.84, 12.55)], 'behind a'],
  [[course[0], course[1], P(55.9, 12.57)], 'beyond b'],
  [[course[0], course[0], P(55.86, 12.56)], 'a and b equal'],
  [[course[0], course[1], course[0]], 'the point on a'],
  [[U, course[1], P(55.86, 12.6)], 'a missing position'],
  [[course[0], U, P(55.86, 12.6)], 'b missing'],
  [[course[0], course[1], U], 'the point missing'],
  [[P(U, 12.55), course[1], P(55.86, 12.6)], 'a missing latitude'],
  [[course[0], P(55.87, T('x')), P(55.86, 12.6)], 'a text longitude'],
  [[course[0], course[1], P(null, 12.6)], 'a null latitude is 0'],
  [[P(T('55.85'), T('12.55')), course[1], P(55.86, 12.6)], 'numeric text'],
  [[course[0], course[1], P(NaN, 12.6)], 'NaN'],
  [[course[0], course[1], P(Infinity, 12.6)], 'Infinity'],
];
function positionRows(fn, order) {
  return lineCases.map(([abp, note]) => {
    // sideOfLine takes (a, b, point); the other two take (point, a, b).
    const args = order === 'abp' ? abp : [abp[2], abp[0], abp[1]];
    const want = fn(...args.map(decPos));
    return { note, args: args.map(encPos), num: args.map(numPos), want: out(want), tol: tolOf(want) };
  });
}

const table = {
  about:
    'Written by tests/vectors/geodesy.gen.mjs from the JavaScript formulas. See its header for the encoding of ' +
    'args (raw, as the page may pass them), num (after Number(): what the engine receives), want and tol.',
  distanceMeters: scalarRows(distanceMeters, distanceCases),
  bearingDeg: scalarRows(bearingDeg, bearingCases),
  destinationPoint: destinationRows,
  sideOfLine: positionRows(sideOfLine, 'abp'),
  crossTrackMeters: positionRows(crossTrackMeters, 'pab'),
  distanceToSegmentMeters: positionRows(distanceToSegmentMeters, 'pab'),
};
const text = '{\n' + Object.entries(table).map(([k, v]) => Array.isArray(v)
  ? `  ${JSON.stringify(k)}: [\n${v.map((r) => '    ' + JSON.stringify(r)).join(',\n')}\n  ]`
  : `  ${JSON.stringify(k)}: ${JSON.stringify(v)}`).join(',\n') + '\n}\n';
writeFileSync(join(dirname(fileURLToPath(import.meta.url)), 'geodesy.json'), text);
