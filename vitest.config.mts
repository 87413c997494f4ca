import { defineConfig } from 'vitest/config';

export default defineConfig({
  test: {
    include: ['web/**/*.test.ts', 'tools/**/*.test.mjs'],
    environment: 'node',
    testTimeout: 30000,
  },
});
