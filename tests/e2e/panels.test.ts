// The live stream and fleet panels in Chromium on a generated regatta served by the telemetry stand-in: play,
// pause, speed and race from the panel, the cards reordering as boats overtake, and clicks that land while the
// clock ticks.
import { resolve } from 'node:path';
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { SHOTS, useApp, type PageGlobal } from './harness';

const EVENT = 'panels-e2e';
const DIVISION = 'J/70 Open';

const app = useApp({ events: { [EVENT]: { preset: 'S', seed: 7, eventId: EVENT, args: ['--boats', '10', '--divisions', '1', '--races', '2'] } } });

/** The page with its telemetry requests answered by this test's stand-in. */
const openApp = () => app().open({ contextOptions: { viewport: { width: 1440, height: 1000 }, acceptDownloads: true } });

/** Sail labels of the boat cards in the order shown. */
async function cardOrder(page: Page): Promise<string[]> {
  return page.evaluate(() =>
    [...document.querySelectorAll<HTMLElement>('#device-panel-container .card-wrap')]
      .filter((w) => Number(w.style.order) < 80000)
      .sort((a, b) => Number(a.style.order) - Number(b.style.order))
      .map((w) => w.dataset.sail ?? ''),
  );
}

async function openGroup(page: Page, panelId: string): Promise<void> {
  const group = page.locator(`.qel-group[data-panel-id="${panelId}"]`);
  if (await group.evaluate((g) => g.classList.contains('qel-collapsed'))) await group.locator('.qel-head').click();
}

describe('live stream and fleet panels', () => {
  it('loads a regatta, plays, pauses, changes speed and race, and the cards follow the ranking', async () => {
    const { page, errors, dialogs } = await openApp();
    await page.evaluate(([id, div]) => void (window as PageGlobal).playbackStream!.loadAndStart(id, div), [EVENT, DIVISION]);
    const selector = page.locator('#ls-race-selector');
    await page.waitForFunction(() => document.querySelectorAll('#device-panel-container .card-wrap').length >= 10, null, { timeout: 60000 });
    await openGroup(page, 'live-stream-container');
    await openGroup(page, 'device-panel-container');
    await expect.poll(() => selector.locator('option').count()).toBe(2);
    // The race on screen is chosen once its rows came in: its option shows them held.
    expect(await selector.locator('option').allTextContents()).toEqual(['☁️ Race 1', '⚡ Race 2 (cached)']);
    expect(await page.locator('#ls-timer').textContent()).toBe('-02:00');

    // The race export downloads its file and says so.
    const exportButton = page.locator('#ls-download-json-btn');
    await expect.poll(() => page.locator('#ls-download-section').isVisible()).toBe(true);
    const download = page.waitForEvent('download');
    await exportButton.click();
    expect((await download).suggestedFilename()).toMatch(/^selvane_.*_race\d+_.*\.json$/);
    await expect.poll(() => exportButton.textContent()).toBe('✅ Exported!');

    // The analysis and start-window files download as well; their buttons tell the size and the boats written.
    const cuts: [string, RegExp, RegExp][] = [
      ['#ls-download-ai-btn', /^selvane_AI_.*_race\d+_\d{4}-\d\d-\d\d\.json$/, /^✅ \d+\.\d MB exported$/],
      ['#ls-download-start-btn', /^selvane_AI_.*_race\d+_START_.*\.json$/, /^✅ \d+ boats exported$/],
    ];
    for (const [id, name, label] of cuts) {
      const button = page.locator(id);
      expect(await button.isDisabled()).toBe(false);
      const file = page.waitForEvent('download');
      await button.click();
      expect((await file).suggestedFilename()).toMatch(name);
      await expect.poll(() => button.textContent()).toMatch(label);
    }

    // Speed 20 and play: the clock runs.
    await page.locator('#ls-speed-select').selectOption('20');
    await page.locator('#ls-play-btn').click();
    await expect.poll(() => page.locator('#ls-play-btn').textContent()).toBe('Pause');
    expect(await page.evaluate(() => (window as PageGlobal).playbackStream!.playbackSpeed)).toBe(20);
    await expect.poll(() => page.locator('#ls-status-text').textContent()).toBe('✅ 100% Race Data Loaded');

    // Space on the focused play button pauses once (not twice).
    await page.keyboard.press('Space');
    await expect.poll(() => page.locator('#ls-play-btn').textContent()).toBe('Play');
    await page.waitForTimeout(300);
    expect(await page.evaluate(() => (window as PageGlobal).playbackStream!.isPlaying)).toBe(false);
    const paused = await page.locator('#ls-timer').textContent();
    await page.waitForTimeout(400);
    expect(await page.locator('#ls-timer').textContent()).toBe(paused);

    // Four minutes after the gun (dragging the slider there), the cards reorder as boats overtake.
    const target = await page.evaluate(() => {
      const slider = document.getElementById('ls-time-slider') as HTMLInputElement;
      const gunAt = ((window as PageGlobal).playbackStream!.deps.store.get('raceInfo') as { gunTs: number }).gunTs;
      slider.dispatchEvent(new MouseEvent('mousedown'));
      slider.value = String(gunAt + 240000);
      slider.dispatchEvent(new Event('input'));
      slider.dispatchEvent(new Event('change'));
      return gunAt + 240000;
    });
    expect(await page.locator('#ls-timer').textContent()).toBe('+04:00');
    expect(await page.evaluate(() => (window as PageGlobal).playbackStream!.currentTs)).toBe(target);
    await page.keyboard.press('Space');
    const orders = new Set<string>();
    for (let i = 0; i < 60 && orders.size < 3; i++) {
      orders.add((await cardOrder(page)).join('|'));
      await page.waitForTimeout(500);
    }
    expect(orders.size).toBeGreaterThanOrEqual(3);
    await page.screenshot({ path: resolve(SHOTS, 'panels-playing.png') });
    await page.locator('#btn-open-standings-modal').scrollIntoViewIfNeeded();
    await page.screenshot({ path: resolve(SHOTS, 'panels-fleet-cards.png') });

    // At 1x, a press on a card held while the clock redraws its figures still clicks: the boat is chosen.
    await page.locator('#ls-speed-select').selectOption('1');
    await page.evaluate(() => (window as PageGlobal).playbackStream!.deps.store.set('isCourseVerified', false));
    const leader = (await cardOrder(page))[0];
    const card = page.locator(`#device-panel-container .card-wrap[data-sail="${leader}"]`);
    const figure = card.locator('.stat-val').first();
    await figure.scrollIntoViewIfNeeded();
    await figure.click();
    await expect.poll(() => dialogs.length).toBe(1);
    expect(dialogs[0]).toBe('🔒 Cannot select boats for comparison until course marks and finish line are verified.');

    await page.evaluate(() => (window as PageGlobal).playbackStream!.deps.store.set('isCourseVerified', true));
    const box = (await figure.boundingBox())!;
    const before = await figure.textContent();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    await expect.poll(() => figure.textContent(), { timeout: 10000 }).not.toBe(before);
    await page.mouse.up();
    await expect.poll(() => card.locator('.comp-check-btn').textContent()).toBe('✓');
    await expect.poll(() => page.locator('#comparison-grid-container').textContent()).toContain('🏁 Head-to-Head Comparison (1)');
    await page.screenshot({ path: resolve(SHOTS, 'panels-chosen.png') });

    // The first race from the selector.
    await page.locator('#ls-play-btn').click();
    const shown = await cardOrder(page);
    await selector.selectOption('0');
    await expect.poll(() => selector.inputValue(), { timeout: 60000 }).toBe('0');
    await expect.poll(() => page.locator('#ls-timer').textContent(), { timeout: 60000 }).toBe('-02:00');
    expect(await selector.locator('option').allTextContents()).toEqual(['⚡ Race 1 (cached)', '⚡ Race 2 (cached)']);
    await page.waitForTimeout(400);
    // Before the gun every boat has its pre-start card: speed and distance to the line.
    const captions = await page.locator('#device-panel-container .card-wrap').first().locator('.stat-label').allTextContents();
    expect(captions).toEqual(['SOG / COG', 'DTL']);
    expect(shown.length).toBeGreaterThan(5);
    await page.screenshot({ path: resolve(SHOTS, 'panels-race1.png') });
    expect(errors).toEqual([]);
  }, 180000);

  it('sets a session window, jumps by milestones, derives the wind, opens the polar editor and shows the wind dial', async () => {
    const { page, errors, dialogs } = await openApp();
    const svc = () => page.evaluate(() => (window as PageGlobal).playbackStream!.currentTs);
    await page.evaluate(([id, div]) => void (window as PageGlobal).playbackStream!.loadAndStart(id, div), [EVENT, DIVISION]);
    await page.waitForFunction(() => document.querySelectorAll('#device-panel-container .card-wrap').length >= 10, null, { timeout: 60000 });
    await openGroup(page, 'live-stream-container');
    await expect.poll(() => page.locator('#ls-timer').textContent(), { timeout: 60000 }).toBe('-02:00');

    // The race opens with the playhead on its "Pre-Start" marker: a press on the thumb grabs it and drags the clock.
    const slider = page.locator('#ls-time-slider');
    await slider.scrollIntoViewIfNeeded();
    const thumb = await slider.evaluate((el: HTMLInputElement) => {
      const r = el.getBoundingClientRect();
      const f = (Number(el.value) - Number(el.min)) / (Number(el.max) - Number(el.min));
      const x = r.left + 8 + f * (r.width - 16);
      const pre = document.querySelector<HTMLElement>('#ls-milestone-markers .milestone-dot[data-name^="Pre-Start"]')!.getBoundingClientRect();
      return { x, y: r.top + r.height / 2, markerX: pre.left + pre.width / 2 };
    });
    expect(Math.abs(thumb.markerX - thumb.x)).toBeLessThan(2);
    const opened = await svc();
    await page.mouse.move(thumb.x, thumb.y);
    await page.mouse.down();
    await page.mouse.move(thumb.x + 60, thumb.y, { steps: 6 });
    await page.mouse.up();
    await expect.poll(svc).toBeGreaterThan(opened + 60000);
    expect(await page.locator('#ls-timer').textContent()).not.toBe('-02:00');

    // The course distances: the generated course has its committee boat, pin and top mark.
    await expect.poll(() => page.locator('#ls-distances').isVisible()).toBe(true);
    const rows = await page.locator('#ls-dist-content > div').evaluateAll((els) =>
      els.filter((e) => e.children.length === 2).map((e) => e.children[0].textContent),
    );
    expect(rows.slice(0, 4)).toEqual(['Startline Length:', 'Line Bias (Angle):', 'Line Bias (Advantage):', 'Start ➝ Top:']);

    // Milestones: every marker sits on the slider; a click seeks to its time.
    const dots = page.locator('#ls-milestone-markers .milestone-dot');
    await expect.poll(() => dots.count()).toBeGreaterThan(2);
    const gun = dots.locator('xpath=.').filter({ has: page.locator('xpath=self::*[@data-name="Start Gun"]') });
    const target = (await gun.count()) > 0 ? gun.first() : dots.nth(1);
    const name = await target.getAttribute('data-name');
    const at = Number(await target.getAttribute('data-ts'));
    await target.hover();
    await expect.poll(() => page.locator('#ls-milestone-tooltip').textContent()).toBe(name);
    await page.screenshot({ path: resolve(SHOTS, 'panels-milestone-hover.png'), clip: { x: 0, y: 0, width: 520, height: 1000 } });
    await target.click();
    await expect.poll(svc).toBe(at);
    expect(await page.evaluate(() => (window as PageGlobal).playbackStream!.deps.store.get('zoomToLeader'))).toBeGreaterThan(0);
    const last = dots.last();
    const lastAt = Number(await last.getAttribute('data-ts'));
    await last.click();
    await expect.poll(svc).toBe(lastAt);

    // A session window from the gun to ten minutes after it, saved, then given up again.
    await target.click();
    await expect.poll(svc).toBe(at);
    await page.locator('#ls-session-setstart').click();
    await expect.poll(() => page.locator('#ls-session-readout').textContent()).toMatch(/^\d+:\d\d \*$/);
    expect(await page.locator('#ls-session-actions').isVisible()).toBe(true);
    await page.evaluate((ts) => (window as unknown as { playbackStream: { seek(t: number): void } }).playbackStream.seek(ts), at + 600000);
    await page.locator('#ls-session-setstop').click();
    await expect.poll(() => page.locator('#ls-session-readout').textContent(), { timeout: 60000 }).toBe('10:00 *');
    await page.locator('#ls-session-save').click();
    await expect.poll(() => page.locator('#ls-session-readout').textContent()).toBe('10:00');
    expect(await page.locator('#ls-session-unsave').isVisible()).toBe(true);
    expect(await page.locator('#ls-session-actions').isVisible()).toBe(false);
    const names = await dots.evaluateAll((els) => els.map((e) => (e as HTMLElement).dataset.name));
    expect(names.some((n) => /session/i.test(n ?? ''))).toBe(true);
    await page.locator('#ls-session-controls').scrollIntoViewIfNeeded();
    await page.screenshot({ path: resolve(SHOTS, 'panels-session-window.png'), clip: { x: 0, y: 0, width: 520, height: 1000 } });
    await page.locator('#ls-session-unsave').click();
    await expect.poll(() => page.locator('#ls-session-readout').textContent(), { timeout: 60000 }).toBe('');
    expect(await page.locator('#ls-session-unsave').isVisible()).toBe(false);

    // The derived wind: offered, derived on request, read out at the playhead, with the class's polar.
    await page.evaluate(() =>
      (window as PageGlobal).playbackStream!.deps.store.set('regattaInfo', { eventName: 'Panels Cup', class: 'J/70', venue: 'Aarhus' }),
    );
    await page.evaluate((ts) => (window as unknown as { playbackStream: { seek(t: number): void } }).playbackStream.seek(ts), at + 900000);
    const card = page.locator('#ls-wind');
    await expect.poll(() => card.isVisible()).toBe(true);
    await page.locator('#ls-wind-derive').click();
    await expect.poll(() => card.textContent(), { timeout: 30000 }).toMatch(/TWD now|Could not derive the wind/);
    const text = (await card.textContent()) ?? '';
    expect(text).toContain('TWD now');
    expect(text).toMatch(/From \d+ tacks and \d+ gybes\./);
    expect(text).toMatch(/TWS now~?\d+\.\d knvia J\/70 polar/);
    expect(await page.evaluate(() => (window as PageGlobal).playbackStream!.deps.store.get('derivedWind') as unknown as { ok: boolean })).toMatchObject({ ok: true });

    // The polar editor opens under the read-out and stays open while paused.
    await page.locator('#ls-wind-polar').click();
    await expect.poll(() => page.locator('#ls-polar-editor').isVisible()).toBe(true);
    expect(await page.locator('#ls-polar-editor th').allTextContents()).toEqual(['TWS', 'Up spd', 'Tack °', 'Dwn spd', 'Dwn TWA']);
    expect(await page.locator('#ls-polar-editor').textContent()).toMatch(/^J\/70 — /);
    expect(await page.locator('#ls-polar-editor input[data-field="twsKn"]').count()).toBeGreaterThanOrEqual(4);
    await card.scrollIntoViewIfNeeded();
    await page.screenshot({ path: resolve(SHOTS, 'panels-wind-card.png'), clip: { x: 0, y: 0, width: 520, height: 1000 } });
    // An edited row is saved for the class and the wind derived again from the edited polar.
    await page.locator('#ls-polar-editor input[data-row="0"][data-field="upSpdKn"]').fill('5.9');
    await page.locator('#ls-polar-save').click();
    await expect.poll(() => card.textContent(), { timeout: 30000 }).toContain('polar (edited)');
    expect(await page.locator('#ls-polar-editor').isVisible()).toBe(false);

    // The wind dial, switched on from the header.
    await page.locator('#wind-arrow-btn').click();
    await expect.poll(() => page.locator('#wind-arrow-dial').isVisible()).toBe(true);
    await expect.poll(() => page.locator('#wa-twd').textContent()).toMatch(/^\d+°$|^—$/);
    await page.screenshot({ path: resolve(SHOTS, 'panels-wind-dial.png') });
    expect(dialogs).toEqual([]);
    expect(errors).toEqual([]);
  }, 180000);
});
