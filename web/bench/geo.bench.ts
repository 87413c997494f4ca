// One distance per call, as the page's per-tick code calls it: TypeScript beside the WebAssembly engine through its
// wrapper (the boundary's cost per call).
import { beforeAll, bench, describe } from 'vitest';
import { distanceMeters as tsDistance } from '../core/geo';
import { distanceMeters as wasmDistance } from '../engine/core';
import { loadEngineNode } from '../engine/load-node';

const N = 10000;
const lat = Float64Array.from({ length: N }, (_, i) => 55.85 + (i % 100) * 1e-5);
const lon = Float64Array.from({ length: N }, (_, i) => 12.55 + Math.floor(i / 100) * 1e-5);

beforeAll(async () => {
  await loadEngineNode();
});

describe('distanceMeters, 10 000 calls', () => {
  bench('TypeScript', () => {
    let s = 0;
    for (let i = 0; i < N; i++) s += tsDistance(lat[i], lon[i], 55.86, 12.56);
    if (s < 0) throw new Error('impossible');
  });
  bench('WebAssembly through the wrapper', () => {
    let s = 0;
    for (let i = 0; i < N; i++) s += wasmDistance(lat[i], lon[i], 55.86, 12.56);
    if (s < 0) throw new Error('impossible');
  });
});
