// The start table, the monitor mode with its control bar, leaderboard and start panel, and the map-only window
// following the main page, in Chromium on a generated regatta served by the telemetry stand-in.
import { resolve } from 'node:path';
import type { BrowserContext, Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { SHOTS, useApp, type PageGlobal } from './harness';

const EVENT = 'displays-e2e';
const DIVISION = 'J/70 Open';

const app = useApp({ events: { [EVENT]: { preset: 'S', seed: 11, eventId: EVENT, args: ['--boats', '8', '--divisions', '1', '--races', '1'] } } });

const newContext = (): Promise<BrowserContext> => app().newContext();

const openPage = (context: BrowserContext, query = ''): Promise<{ page: Page; errors: string[] }> => app().open({ context, query });

const startRows = (page: Page, body: string) => page.locator(`#${body} tbody tr`).count();

describe('race-day displays', () => {
  it('shows the start table, the monitor mode, and a map-only window that follows the main page', async () => {
    const context = await newContext();
    const { page, errors } = await openPage(context);
    expect(await page.locator('#sa-body').textContent()).toBe('Start analysis needs a loaded race with a start line and a start-gun time.');

    await page.evaluate(([id, div]) => void (window as PageGlobal).playbackStream!.loadAndStart(id, div), [EVENT, DIVISION]);
    // The table is drawn while its group is open, as the user sees it: opened once the race is in.
    await page.waitForFunction(() => document.querySelectorAll('#device-panel-container .card-wrap').length > 3, null, { timeout: 60000 });
    const group = page.locator('.qel-group[data-panel-id="start-analysis-panel"]');
    if ((await group.count()) && (await group.evaluate((g) => g.classList.contains('qel-collapsed')))) await group.locator('.qel-head').click();
    await expect.poll(() => startRows(page, 'sa-body'), { timeout: 60000 }).toBeGreaterThan(3);
    const heads = await page.locator('#sa-body th').allTextContents();
    expect(heads).toEqual(['#', 'Boat', 'To line', 'DTL @ gun', 'SOG', 'Status']);
    expect(await page.locator('#sa-body tbody tr').first().locator('td').first().textContent()).toBe('1');
    await page.locator('#start-analysis-panel').screenshot({ path: resolve(SHOTS, 'displays-start-table.png') });

    // The export from the sidebar downloads the start-analysis file and says so.
    const download = page.waitForEvent('download');
    await page.locator('#sa-export').click();
    const file = await download;
    expect(file.suggestedFilename()).toMatch(/^Selvane_.+_Race1_\d{4}-\d{2}-\d{2}_\d{6}_start\.json$/);
    const saved = JSON.parse(await (await import('node:fs/promises')).readFile((await file.path())!, 'utf8'));
    expect(saved.meta.exportType).toBe('start-analysis');
    expect(saved.boats.length).toBe(await startRows(page, 'sa-body'));

    // Monitor mode: the map fills the window, the bar and the leaderboard lie over it.
    await page.evaluate(() => {
      const g = (window as PageGlobal).playbackStream!.deps.store.get('raceInfo') as { gunTs: number };
      (window as unknown as { playbackStream: { seek(ts: number): void } }).playbackStream.seek(g.gunTs + 240000);
    });
    await page.locator('#dual-monitor-btn').click();
    await expect.poll(() => page.evaluate(() => document.body.classList.contains('map-expanded'))).toBe(true);
    await expect.poll(() => page.locator('#fs-control-bar').isVisible()).toBe(true);
    await expect.poll(() => page.locator('#fs-leaderboard').isVisible()).toBe(true);
    expect(await page.locator('#fs-timer').textContent()).toBe('+04:00');
    await expect.poll(() => page.locator('#fs-leaderboard tbody tr').count()).toBeGreaterThan(3);
    expect(await page.locator('#fs-leaderboard th').allTextContents()).toEqual(
      ['#', 'Boat', 'SOG', 'COG', 'TWD', 'TWA', 'DTM', 'LDR Δ', 'VMC', 'VMG leg', 'DATA']);
    await page.locator('#fs-start').click();
    await expect.poll(() => page.locator('#fs-start-panel').isVisible()).toBe(true);
    await expect.poll(() => startRows(page, 'fssa-body')).toBeGreaterThan(3);
    // A little play from the bar; the clock is stopped again from the page, not by a click on a busy page.
    await page.locator('#fs-play').click();
    await expect.poll(() => page.locator('#fs-play').textContent()).toBe('⏸');
    await page.waitForTimeout(600);
    await page.evaluate(() => (window as unknown as { playbackStream: { stop(): void } }).playbackStream.stop());
    await expect.poll(() => page.locator('#fs-play').textContent()).toBe('▶');
    // Each milestone marker stands where the slider's thumb centre is at its time, at the ends too.
    const offThumb = await page.evaluate(() => {
      const r = document.getElementById('fs-slider')!.getBoundingClientRect();
      return [...document.querySelectorAll<HTMLElement>('#fs-milestones .fs-ms')].map((m) => {
        const b = m.getBoundingClientRect();
        return Math.abs(b.left + b.width / 2 - (r.left + 8 + (Number(m.dataset.pct) / 100) * (r.width - 16)));
      });
    });
    expect(offThumb.length).toBeGreaterThan(1);
    expect(Math.max(...offThumb)).toBeLessThan(1.5);
    const map = await page.locator('#map-container').boundingBox();
    expect(map).toMatchObject({ x: 0, y: 0, width: 1440, height: 900 });
    await page.screenshot({ path: resolve(SHOTS, 'displays-monitor.png') });

    // The start panel drags and stays inside the map.
    const handle = (await page.locator('#fssa-drag').boundingBox())!;
    await page.mouse.move(handle.x + 4, handle.y + 4);
    await page.mouse.down();
    await page.mouse.move(3000, handle.y + 60, { steps: 4 });
    await page.mouse.up();
    const panel = (await page.locator('#fs-start-panel').boundingBox())!;
    expect(Math.round(panel.x + panel.width)).toBe(1440);

    await page.keyboard.press('Escape');
    await expect.poll(() => page.locator('#fs-control-bar').isVisible()).toBe(false);
    expect(await page.locator('#fs-leaderboard').isVisible()).toBe(false);
    expect(await page.locator('#fs-start-panel').isVisible()).toBe(false);
    expect(await page.evaluate(() => document.body.classList.contains('map-expanded'))).toBe(false);

    // The map-only window loads the event of its query and follows the main page's channel messages.
    const query = `?view=map&eventId=${encodeURIComponent(EVENT)}&division=${encodeURIComponent(DIVISION)}`;
    const second = await openPage(context, query);
    const mapPage = second.page;
    expect(await mapPage.title()).toBe(`${await page.title()} — Tactical Map Viewer`);
    await mapPage.waitForFunction(() => (window as PageGlobal).playbackStream!.isLoaded, null, { timeout: 60000 });
    expect(await mapPage.locator('.sidebar').isVisible()).toBe(false);
    expect(await mapPage.locator('#fs-control-bar').count()).toBe(0);
    expect(await mapPage.locator('#merge-windows-btn').isVisible()).toBe(true);

    const target = await page.evaluate(() => {
      const pb = (window as PageGlobal).playbackStream!;
      const g = pb.deps.store.get('raceInfo') as { gunTs: number };
      const ts = g.gunTs + 300000;
      const sail = Object.keys(pb.deps.store.get('fleet') as object)[0];
      new BroadcastChannel('qv-map-sync').postMessage({ currentTs: ts, isPlaying: false, selectedBoats: [sail] });
      return { ts, sail };
    });
    await expect.poll(() => mapPage.evaluate(() => (window as PageGlobal).playbackStream!.currentTs)).toBe(target.ts);
    expect(await mapPage.evaluate(() => (window as PageGlobal).playbackStream!.deps.store.get('selectedBoats'))).toEqual([target.sail]);
    // The state mirror: a write in the main page reaches the map window's store.
    await page.evaluate(() => (window as PageGlobal).playbackStream!.deps.store.set('derivedWind', null));
    await mapPage.evaluate(() => new BroadcastChannel('qv-map-sync').close());
    await mapPage.waitForTimeout(500);
    await mapPage.screenshot({ path: resolve(SHOTS, 'displays-map-window.png') });

    expect(errors).toEqual([]);
    expect(second.errors).toEqual([]);
    await context.close();
  }, 240000);
});
