// A race at a venue with no internet, in Chromium: the imagery refused, the link loaded with Enter, the race drawn
// on the plain background with a notice, the first view holding the boats and the marks, one speed shown in the
// panel and the monitor bar, and the comparison bar's select and reset on one line.
import { resolve } from 'node:path';
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { PAGE_TELEMETRY, SHOTS, useApp, type PageGlobal } from './harness';

const EVENT = 'venue-e2e';
const LINK = `${PAGE_TELEMETRY}/watch/${EVENT}/J%2F70%20Open`;

const app = useApp({ events: { [EVENT]: { preset: 'S', seed: 11, eventId: EVENT, args: ['--boats', '8', '--divisions', '1', '--races', '1'] } } });

type Entry = { lat: number; lon: number; isMark: boolean; isRC: boolean };
async function loadWithEnter(page: Page): Promise<void> {
  await page.fill('#vakaros-url-input', LINK);
  await page.press('#vakaros-url-input', 'Enter');
  await page.waitForFunction(() => {
    const s = (window as PageGlobal).playbackStream!.deps.store;
    return s.get('apiStatus') === 'idle' && Object.keys((s.get('fleet') as object) ?? {}).length > 0;
  }, null, { timeout: 120000 });
}

describe('at a venue without internet', () => {
  it('loads by Enter and draws the race without imagery, says why, and opens on the boats and the marks', async () => {
    const context = await app().newContext();
    // Every tile refused, as when the tile server cannot be reached.
    await context.route(`${app().tiles.url}/**`, (route) => route.abort('internetdisconnected'));
    const { page, errors } = await app().open({ context });
    await loadWithEnter(page);
    await page.waitForFunction(() => {
      const map = (window as PageGlobal).__mapPanel!.map;
      return map.queryRenderedFeatures({ layers: ['layer-fleet'] }).length > 0;
    }, null, { timeout: 30000 });
    await expect.poll(() => page.locator('.map-imagery-notice').textContent(), { timeout: 30000 })
      .toBe('Satellite imagery unavailable — the race is drawn without it');
    const view = await page.evaluate(() => {
      const w = window as PageGlobal;
      const map = w.__mapPanel!.map;
      const fleet = Object.values(w.playbackStream!.deps.store.get('fleet') as Record<string, Entry>).filter((e) => !e.isRC);
      const bounds = map.getBounds();
      return {
        loaded: map.loaded(),
        outside: fleet.filter((e) => !bounds.contains([e.lon, e.lat])).length,
        marks: fleet.filter((e) => e.isMark).length,
        boats: fleet.filter((e) => !e.isMark).length,
        drawnMarks: map.queryRenderedFeatures({ layers: ['layer-circle-marks'] }).length,
      };
    });
    expect(view.marks).toBeGreaterThan(1);
    expect(view.boats).toBeGreaterThan(1);
    expect(view.outside).toBe(0);
    expect(view.drawnMarks).toBeGreaterThan(0);
    await page.screenshot({ path: resolve(SHOTS, 'venue-no-imagery.png') });
    expect(errors.filter((e) => !/Failed to load resource|ERR_INTERNET_DISCONNECTED|AJAXError|Failed to fetch/.test(e))).toEqual([]);
    await context.close();
  }, 240000);

  it('shows one speed in the panel and the monitor bar, and keeps the comparison bar\'s select and reset on one line', async () => {
    const context = await app().newContext({ viewport: { width: 1280, height: 720 } });
    const { page } = await app().open({ context });
    await loadWithEnter(page);
    await page.click('.qel-group[data-panel-id="live-stream-container"] .qel-head');
    await page.selectOption('#ls-speed-select', '20');
    await page.locator('#dual-monitor-btn').click();
    await expect.poll(() => page.locator('#fs-control-bar').isVisible()).toBe(true);
    await expect.poll(() => page.locator('#fs-speed').inputValue()).toBe('20');
    await page.selectOption('#fs-speed', '5');
    await page.keyboard.press('Escape');
    await expect.poll(() => page.locator('#ls-speed-select').inputValue()).toBe('5');

    await page.evaluate(() => {
      const s = (window as PageGlobal).playbackStream!;
      s.stop();
      const boats = Object.entries(s.boatTracks).filter(([, t]) => !t.isMark && !t.isRC).map(([id]) => id);
      for (const id of boats.slice(0, 4)) s.toggleSelectBoat(id);
    });
    await expect.poll(() => page.locator('#comparison-action-bar').isVisible()).toBe(true);
    const [select, reset] = await Promise.all(['#comp-track-mode-select', '#comp-reset-btn'].map((id) => page.locator(id).boundingBox()));
    expect(select && reset).toBeTruthy();
    const middle = (b: { y: number; height: number }) => b.y + b.height / 2;
    expect(Math.abs(middle(select!) - middle(reset!))).toBeLessThan(6);
    await page.locator('#comparison-action-bar').screenshot({ path: resolve(SHOTS, 'venue-comparison-bar.png') });
    await context.close();
  }, 240000);
});
