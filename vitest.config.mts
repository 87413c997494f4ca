import { readFileSync } from 'node:fs';
import { defineConfig } from 'vitest/config';

export default defineConfig({
  // The bundle defines the version the same way (tools/build-web.mjs).
  define: { __SELVANE_VERSION__: JSON.stringify(readFileSync(new URL('./VERSION', import.meta.url), 'utf8').trim()) },
  test: {
    include: ['web/**/*.test.ts', 'tools/**/*.test.mjs', 'tests/accuracy/scenario-matrix.test.ts'],
    environment: 'node',
    testTimeout: 30000,
    // Fixture builds in beforeAll share the machine with every other test file.
    hookTimeout: 60000,
  },
});
