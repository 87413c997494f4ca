import { readFileSync } from 'node:fs';
import { defineConfig } from 'vitest/config';

// make accuracy: the whole scenario matrix, one file, no time limit per cell.
export default defineConfig({
  define: { __SELVANE_VERSION__: JSON.stringify(readFileSync(new URL('./VERSION', import.meta.url), 'utf8').trim()) },
  test: {
    include: ['tests/accuracy/accuracy.test.ts'],
    environment: 'node',
    testTimeout: 24 * 3600 * 1000,
  },
});
