// Reading race files from their bytes gives what JSON.parse gives, for every golden file.
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { gunzipSync } from 'node:zlib';
import { beforeAll, describe, expect, it } from 'vitest';
import { loadEngineNode } from '../engine/load-node';
import { parseRaceFile } from './read-race-file';

const GOLDEN = join(__dirname, 'golden');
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

  it('says where the text stops being JSON', () => {
    expect(() => parseRaceFile(enc.encode('{"rows": [[1, 2]'))).toThrow(/Not a JSON race file: .* at byte/);
  });
});
