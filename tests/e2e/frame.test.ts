import type { Browser } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launchBrowser, openPage, serveFolder } from './harness';

let browser: Browser;
let server: Awaited<ReturnType<typeof serveFolder>>;

beforeAll(async () => {
  server = await serveFolder();
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser?.close();
  await server?.close();
});

describe('the built page', () => {
  it('loads the engine and computes through WebAssembly', async () => {
    const { page, errors } = await openPage(browser, server.url);
    await page.waitForFunction(() => (window as unknown as { __engineReady?: boolean }).__engineReady === true);
    expect(errors).toEqual([]);
  });
});
