// Reading a 50 MB session file in the page (WebAssembly), beside a plain copy of the same bytes.
import { beforeAll, bench, describe } from 'vitest';
import { parseVkx } from '../engine/import';
import { loadEngineNode } from '../engine/load-node';

const MB = 1024 * 1024;
const bytes = (() => {
  const n = Math.floor((50 * MB) / 45);
  const out = new Uint8Array(n * 45);
  const v = new DataView(out.buffer);
  for (let i = 0; i < n; i++) {
    const at = i * 45;
    out[at] = 2;
    v.setBigUint64(at + 1, BigInt(1700000000000 + i * 100), true);
    v.setInt32(at + 9, 557000000 + i, true);
    v.setInt32(at + 13, 125000000 - i, true);
    v.setFloat32(at + 17, 4.5, true);
    v.setFloat32(at + 21, 1.2, true);
    v.setFloat32(at + 29, 0.99, true);
    v.setFloat32(at + 33, 0.01, true);
    v.setFloat32(at + 37, 0.02, true);
    v.setFloat32(at + 41, 0.1, true);
  }
  return out;
})();

beforeAll(async () => {
  await loadEngineNode();
});

describe(`session file of ${(bytes.length / MB).toFixed(0)} MB`, () => {
  bench('parseVkx (WebAssembly)', () => {
    parseVkx(bytes);
  }, { iterations: 3, warmupIterations: 1 });
  bench('baseline: copy of the bytes', () => {
    bytes.slice();
  }, { iterations: 3, warmupIterations: 1 });
});
