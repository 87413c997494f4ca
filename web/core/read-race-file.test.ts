// Reading race files from their bytes gives what JSON.parse gives, for every golden file.
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { gunzipSync } from 'node:zlib';
import { beforeAll, describe, expect, it } from 'vitest';
import { loadEngineNode } from '../engine/load-node';
import { parseRaceFile } from './read-race-file';

const GOLDEN = join(__dirname, '..', 'export', 'golden');
const enc = new TextEncoder();

beforeAll(async () => {
  await loadEngineNode();
});

describe('parseRaceFile', () => {
  it.each(readdirSync(GOLDEN).filter((f) => f.endsWith('.gz')))('reads %s as JSON.parse does', (name) => {
    const bytes = gunzipSync(readFileSync(join(GOLDEN, name)));
    expect(parseRaceFile(new Uint8Array(bytes))).toEqual(JSON.parse(bytes.toString('utf8')));
  });

  it('reads odd cells and keys as JSON.parse does', () => {
    const text = JSON.stringify({
      rows: [[1, 'a"\\\n', null, true, false, { x: [1, { y: '✅' }] }, [], -0, 1e-7], []],
      b: { waypoints: [{ ts: 1, lat: 2 }, {}, { 'we"ird': 'x', __proto__: 1 }], rows: 'not a list' },
      waypoints: [[1, 2]],
    });
    expect(parseRaceFile(enc.encode(text))).toEqual(JSON.parse(text));
  });

  // Lists of the bulk names whose later elements are of another form, a "__proto__" key among a fix's fields, and
  // rows enough to come from the engine in several parts.
  const many = JSON.stringify({ rows: Array.from({ length: 30000 }, (_, i) => [1718445600000 + i, 'Pin', i % 3 ? 54.1 : null, { k: i % 2 }]) });
  it.each([
    ['elements of another form', '{"rows": [[1], 2, {"a": [3]}, "x", null], "waypoints": [{"ts": 1}, [1, 2], 3, {"ts": 4}]}'],
    ['a "__proto__" field', '{"waypoints": [{"ts": 1, "__proto__": {"polluted": true}}, {"__proto__": null}]}'],
    ['rows in parts', many],
  ])('reads %s as JSON.parse does', (_name, text) => {
    const read = parseRaceFile(enc.encode(text)) as { waypoints?: object[] };
    const want = JSON.parse(text) as { waypoints?: object[] };
    expect(read).toEqual(want);
    if (want.waypoints) {
      expect(read.waypoints!.map((w) => Object.getPrototypeOf(w))).toEqual(want.waypoints.map((w) => Object.getPrototypeOf(w)));
      expect(read.waypoints!.map((w) => Object.keys(w))).toEqual(want.waypoints.map((w) => Object.keys(w)));
    }
  });

  it('reads a file that starts with a byte order mark as its text reads', () => {
    const text = '{"meta": {"eventId": "e"}, "rows": [[1, "a"]]}';
    expect(parseRaceFile(enc.encode(`\uFEFF${text}`))).toEqual(JSON.parse(text));
  });

  it('says where the text stops being JSON', () => {
    expect(() => parseRaceFile(enc.encode('{"rows": [[1, 2]'))).toThrow(/Not a JSON race file: .* at byte/);
  });
});
