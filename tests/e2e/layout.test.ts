// The layout check in Chromium: every screen at 1440 x 900 and 1280 x 720 with nothing covered, cut off or too faint
// to read (tests/layout/ holds the probe and the screens; the host runs the same under Xvfb). Screenshots go to
// build/layout/chromium/.
import { mkdirSync, readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import type { Page } from 'playwright-core';
import { beforeAll, describe, expect, it } from 'vitest';
import { PAGE_TELEMETRY, useApp } from './harness';

const SHOTS = resolve(__dirname, '../../build/layout/chromium');
const SCRIPTS = ['../host/page-prelude.js', '../layout/layout-probe.js', '../layout/layout-screens.js'].map((f) => readFileSync(resolve(__dirname, f), 'utf8'));
const SIZES = [[1440, 900], [1280, 720]];
const DIVISION = 'J/70 Open';
const OPTIONS = { link: `${PAGE_TELEMETRY}/watch/demo/J%2F70%20Open`, loadMs: 180000, sizes: SIZES };

interface Result { screen: string; size: string; faults: string[]; counted: Record<string, number> }

const app = useApp({ events: { demo: { preset: 'demo', seed: 1, eventId: 'demo' } } });
beforeAll(() => {
  mkdirSync(SHOTS, { recursive: true });
});

/** Runs one of the in-page runners with the page's resize and snapshot hooks. */
async function runIn(page: Page, runner: 'run' | 'runMapWindow'): Promise<Result[]> {
  await page.exposeFunction('__layoutResize', (width: number, height: number) => page.setViewportSize({ width, height }));
  await page.exposeFunction('__layoutSnapshot', (name: string) => page.screenshot({ path: resolve(SHOTS, `${name}.png`) }).then(() => undefined));
  for (const s of SCRIPTS) await page.addScriptTag({ content: s });
  return page.evaluate(([r, o]) => {
    const w = window as unknown as Record<string, (...a: unknown[]) => Promise<void>> & { __layoutScreens: Record<string, (h: object, o: object) => Promise<Result[]>> };
    return w.__layoutScreens[r as string]({ resize: w.__layoutResize, snapshot: w.__layoutSnapshot }, o as object);
  }, [runner, OPTIONS] as const);
}

const report = (results: Result[]) => results.filter((r) => r.faults.length).map((r) => `${r.screen} ${r.size}:\n  ${r.faults.join('\n  ')}`).join('\n');

describe('the layout of every screen', () => {
  it('has no control covered, nothing cut off and every text readable, at both window sizes', async () => {
    const { page, context, errors } = await app().open({ mapLoaded: true });
    const results = await runIn(page, 'run');
    const map = await app().open({ context, query: `?view=map&eventId=demo&division=${encodeURIComponent(DIVISION)}`, mapLoaded: true });
    results.push(...(await runIn(map.page, 'runMapWindow')));
    for (const r of results) expect(r.counted.controls, `${r.screen} ${r.size}`).toBeGreaterThan(3);
    expect(report(results)).toBe('');
    expect(errors.filter((e) => !e.includes('No telemetry data found for this race'))).toEqual([]);
    await context.close();
  }, 400000);
});
