// Golden files of the export tests: stored gzipped under web/export/golden, written anew with UPDATE_GOLDEN=1.
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { gunzipSync, gzipSync } from 'node:zlib';
import { expect } from 'vitest';

const GOLDEN = join(__dirname, '../golden');
const UPDATE = process.env.UPDATE_GOLDEN === '1';

/** Compares with the stored golden file byte for byte, or writes it when UPDATE_GOLDEN=1. */
export function expectGolden(name: string, bytes: Uint8Array): void {
  const path = join(GOLDEN, `${name}.gz`);
  if (UPDATE || !existsSync(path)) {
    if (!UPDATE) throw new Error(`no golden file ${name}: run with UPDATE_GOLDEN=1`);
    writeFileSync(path, gzipSync(bytes, { level: 9 }));
    return;
  }
  const want = gunzipSync(readFileSync(path));
  if (Buffer.compare(Buffer.from(bytes), want) === 0) return;
  const got = new TextDecoder().decode(bytes).split('\n');
  const exp = want.toString('utf8').split('\n');
  const line = got.findIndex((l, i) => l !== exp[i]);
  expect(got[line], `${name}: first difference at line ${line + 1}`).toBe(exp[line]);
  expect(bytes.length, `${name}: length`).toBe(want.length);
}
