// The fleet panel's tools in Chromium on a generated regatta: the full-fleet standings modal, a device made a mark
// from its card's menu (the race rebuilds with it), two boats in the spotlight, and the map-only window's floating
// dashboards.
import { mkdirSync, readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import type { BrowserContext, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import * as XLSX from '@e965/xlsx';
import { startApp, type App, type Opened } from './harness';

const SHOTS = resolve(__dirname, '../../test-results');
const EVENT = 'fleet-tools-e2e';
const DIVISION = 'J/70 Open';

let app: App;

beforeAll(async () => {
  mkdirSync(SHOTS, { recursive: true });
  app = await startApp({ events: { [EVENT]: { preset: 'S', seed: 11, eventId: EVENT, args: ['--boats', '8', '--divisions', '1', '--races', '1'] } } });
}, 120000);
afterAll(() => app?.close());

interface PageGlobal {
  playbackStream: {
    loadAndStart(id: string, division: string): Promise<void>;
    deps: { store: { get(key: string): unknown; set(key: string, value: unknown): void } };
  };
  __engineReady?: boolean;
}

async function newContext(): Promise<BrowserContext> {
  const context = await app.newContext({ viewport: { width: 1440, height: 1000 } });
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: app.site.url });
  return context;
}

const openPage = (context: BrowserContext, query = ''): Promise<Opened> => app.open({ context, query });

async function openGroup(page: Page, panelId: string): Promise<void> {
  const group = page.locator(`.qel-group[data-panel-id="${panelId}"]`);
  if (await group.evaluate((g) => g.classList.contains('qel-collapsed'))) await group.locator('.qel-head').click();
}

/** Sail labels of the competitors' cards in the order shown, and of the marks' cards. */
async function cards(page: Page): Promise<{ boats: string[]; marks: string[] }> {
  return page.evaluate(() => {
    const all = [...document.querySelectorAll<HTMLElement>('#device-panel-container .card-wrap')].sort(
      (a, b) => Number(a.style.order) - Number(b.style.order),
    );
    const label = (w: HTMLElement) => w.dataset.sail ?? '';
    return {
      boats: all.filter((w) => Number(w.style.order) < 80000).map(label),
      marks: all.filter((w) => Number(w.style.order) >= 80000).map(label),
    };
  });
}

describe('fleet tools', () => {
  it('opens the standings, makes a device a mark and spotlights two boats', async () => {
    const context = await newContext();
    const { page, errors, dialogs } = await openPage(context);
    await page.evaluate(([id, div]) => void (window as unknown as PageGlobal).playbackStream.loadAndStart(id, div), [EVENT, DIVISION]);
    await page.waitForFunction(() => document.querySelectorAll('#device-panel-container .card-wrap').length >= 8, null, { timeout: 60000 });
    await openGroup(page, 'device-panel-container');
    await openGroup(page, 'boat-spotlight-panel');
    const before = await cards(page);

    // The standings modal: one row per boat, the marks table, and Copy puts the tab-separated table on the clipboard.
    await page.locator('#btn-open-standings-modal').click();
    const modal = page.locator('#full-fleet-modal');
    await expect.poll(() => modal.isVisible()).toBe(true);
    expect(await modal.locator('.standings-row').count()).toBe(before.boats.length);
    expect(await modal.textContent()).toContain(`Fleet: ${before.boats.length} boats`);
    expect(await modal.locator('#btn-export-xlsx').isVisible()).toBe(true);
    await page.screenshot({ path: resolve(SHOTS, 'fleet-standings-modal.png') });
    await modal.locator('#btn-copy-standings').click();
    await expect.poll(() => modal.locator('#btn-copy-standings').textContent()).toBe('✓ Copied!');
    const copied = await page.evaluate(() => navigator.clipboard.readText());
    expect(copied).toContain('--- FLEET STANDINGS ---\nRank\tSail Number\tStatus / Gap');

    // The workbook and the web page download; the printable report opens in a window of its own.
    const xlsx = page.waitForEvent('download');
    await modal.locator('#btn-export-xlsx').click();
    const book = await xlsx;
    // The race is named as its option reads: its rows are held once it is on screen.
    expect(book.suggestedFilename()).toMatch(/^Selvane_[A-Za-z0-9]+_J70Open_Race1cached_\d{4}-\d\d-\d\d_\d{6}_standings\.xlsx$/);
    const wb = XLSX.read(readFileSync((await book.path())!), { type: 'buffer' });
    expect(wb.SheetNames).toEqual(['Standings', 'Legs', 'Legs (wide)', 'Course']);
    expect(XLSX.utils.sheet_to_json(wb.Sheets.Standings)).toHaveLength(before.boats.length);
    const html = page.waitForEvent('download');
    await modal.locator('#btn-export-html').click();
    expect((await html).suggestedFilename()).toMatch(/_standings\.html$/);
    const popup = page.waitForEvent('popup');
    await modal.locator('#btn-export-pdf').click();
    const report = await popup;
    await expect.poll(() => report.locator('.boat').count()).toBe(before.boats.length);
    await report.screenshot({ path: resolve(SHOTS, 'standings-report.png'), fullPage: true });
    await report.close();
    await modal.locator('#btn-close-standings').click();
    expect(await page.locator('#full-fleet-modal').count()).toBe(0);

    // The last boat becomes the left gate mark from its card's menu; the race rebuilds with it as a mark.
    const device = before.boats.at(-1)!;
    const deviceId = await page.evaluate(
      (sail) => String(((window as unknown as PageGlobal).playbackStream.deps.store.get('fleet') as Record<string, { sn: string }>)[sail].sn),
      device,
    );
    const card = page.locator(`#device-panel-container .card-wrap[data-sail="${device}"]`);
    await card.scrollIntoViewIfNeeded();
    await card.click({ button: 'right' });
    const menu = page.locator('#mark-override-menu');
    await expect.poll(() => menu.isVisible()).toBe(true);
    expect(await menu.locator('.mark-override-item').count()).toBe(8);
    await page.screenshot({ path: resolve(SHOTS, 'fleet-mark-menu.png') });
    await menu.locator('.mark-override-item', { hasText: 'Set as Left Gate' }).click();
    expect(await page.locator('#mark-override-menu').count()).toBe(0);
    await expect.poll(async () => (await cards(page)).boats, { timeout: 60000 }).not.toContain(device);
    const after = await cards(page);
    expect(after.boats).toHaveLength(before.boats.length - 1);
    const entry = await page.evaluate((id) => {
      const fleet = (window as unknown as PageGlobal).playbackStream.deps.store.get('fleet') as Record<string, { sn: string; sail: string; isMark: boolean }>;
      const e = Object.values(fleet).find((x) => String(x.sn) === id);
      return e ? { sail: e.sail, isMark: e.isMark } : null;
    }, deviceId);
    expect(entry).toEqual({ sail: 'Left Gate', isMark: true });
    expect(after.marks).toContain('Left Gate');
    const saved = await page.evaluate(() => {
      const key = Object.keys(localStorage).find((k) => k.startsWith('ostrand_overrides_'))!;
      return JSON.parse(localStorage.getItem(key)!).markOverrides as Record<string, { action: string; label: string }>;
    });
    expect(saved).toEqual({ [deviceId]: { action: 'set_mark', label: 'Left Gate' } });

    // Two boats in the spotlight, by search; then the map frames them once.
    const [first, second] = after.boats;
    for (const sail of [first, second]) {
      await page.locator('#bs-search').fill(sail);
      await page.locator(`#bs-results .bs-row[data-sail="${sail}"]`).click();
    }
    await page.locator('#bs-search').fill('');
    await expect.poll(() => page.locator('#bs-chips .bs-chip').count()).toBe(2);
    expect(await page.locator('#bs-chips .bs-chip strong').allTextContents()).toEqual([first, second]);
    expect(await page.locator('#bs-phase').textContent()).toMatch(/^2\/10 · (pre-start|racing)$/);
    await page.locator('#bs-zoom').click();
    expect(await page.evaluate(() => typeof (window as unknown as PageGlobal).playbackStream.deps.store.get('zoomToSelected'))).toBe('number');
    await page.locator('#boat-spotlight-panel').scrollIntoViewIfNeeded();
    await page.screenshot({ path: resolve(SHOTS, 'fleet-spotlight.png') });
    expect(errors).toEqual([]);
    expect(dialogs).toEqual([]);
    await context.close();
  }, 240000);

  it('shows the floating dashboards over the map-only window', async () => {
    const context = await newContext();
    const map = await openPage(context, `?view=map&eventId=${EVENT}&division=${encodeURIComponent(DIVISION)}`);
    const page = map.page;
    const panels = page.locator('.floating-dashboard-panel');
    await expect.poll(() => panels.count(), { timeout: 30000 }).toBe(3);
    await expect.poll(() => page.locator('#floating-leader-content').textContent(), { timeout: 60000 }).toContain('LEADER');
    await expect.poll(() => page.locator('#floating-distances-content').textContent(), { timeout: 60000 }).toContain('Startline Length:');
    expect(await page.locator('#floating-time-display').textContent()).toMatch(/^[-+]\d\d:\d\d$/);
    await page.screenshot({ path: resolve(SHOTS, 'fleet-floating-dashboards-start.png') });

    // The white clock, the leader panel dragged to the left and the distances minimised; then everything reset.
    await page.locator('.color-swatch[title="White"]').click();
    expect(await page.locator('#floating-time-display').evaluate((el) => getComputedStyle(el).color)).toBe('rgb(255, 255, 255)');
    const head = page.locator('#floating-panel-leader .floating-panel-header');
    const box = (await head.boundingBox())!;
    await page.mouse.move(box.x + 40, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(box.x - 300, box.y + 200, { steps: 5 });
    await page.mouse.up();
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('selvane_dash_pos_leader') ?? 'null'));
    expect(stored).toMatchObject({ width: '320px' });
    expect(parseFloat(stored.left)).toBeGreaterThan(0);
    await page.locator('#floating-panel-distances .btn-min-max').click();
    expect(await page.locator('#floating-panel-distances .floating-panel-body').isVisible()).toBe(false);
    await page.screenshot({ path: resolve(SHOTS, 'fleet-floating-dashboards-moved.png') });
    await page.locator('#map-reset-ui-btn').click();
    expect(await page.evaluate(() => Object.keys(localStorage).filter((k) => k.startsWith('selvane_dash_')))).toEqual([]);
    expect(await page.locator('#floating-panel-leader').evaluate((el) => [el.style.left, el.style.right])).toEqual(['', '20px']);
    expect(await page.locator('#floating-panel-distances .floating-panel-body').isVisible()).toBe(true);

    // The dashboards button hides and shows all three.
    await page.locator('#map-dashboards-btn').click();
    expect(await panels.first().isVisible()).toBe(false);
    await page.locator('#map-dashboards-btn').click();
    expect(await panels.first().isVisible()).toBe(true);
    expect(map.errors).toEqual([]);
    expect(map.dialogs).toEqual([]);
    await context.close();
  }, 240000);
});
