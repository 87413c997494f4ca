import { defineConfig } from 'vitest/config';

// Browser end-to-end tests: the built dist/ in Debian's Chromium, driven by Playwright core.
export default defineConfig({
  test: {
    include: ['tests/e2e/**/*.test.ts'],
    environment: 'node',
    testTimeout: 60000,
    hookTimeout: 60000,
    fileParallelism: false,
  },
});
