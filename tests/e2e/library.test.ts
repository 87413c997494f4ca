// The imports a user reaches from the header, in Chromium against the telemetry and tile stand-ins: an event picked
// from the race library loads from the telemetry service; an official report workbook shows its modal and writes its
// start line into the course store; a folder of race files exported by the page scans into cards and one launches.
import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { beforeAll, describe, expect, it } from 'vitest';
import { NO_EVENT_FOR_REPORT } from '../../web/import/report-import';
import { raceSheet, workbook } from '../../web/import/testing/report-workbook';
import { SHOTS, useApp, type PageGlobal } from './harness';

const EVENT = 'library-e2e';
const DIVISION = 'J/70 Open';
const LOAD_TIMEOUT_MS = 180000;

/** The folder of race files the library road exports, scanned by the local-files road. */
const archive = join(mkdtempSync(join(tmpdir(), 'selvane-library-')), 'Sailing_Database');

const app = useApp({ events: { [EVENT]: { preset: 'S', seed: 7, eventId: EVENT, args: ['--boats', '10', '--divisions', '1', '--races', '2'] } } });
beforeAll(() => {
  mkdirSync(archive, { recursive: true });
});

const openApp = () => app().open({ contextOptions: { acceptDownloads: true } });

const storeGet = (page: Page, key: string) => page.evaluate((k) => (window as PageGlobal).playbackStream!.deps.store.get(k), key);

async function raceLoaded(page: Page): Promise<void> {
  await page.waitForFunction(
    () => {
      const s = (window as PageGlobal).playbackStream?.deps.store;
      return !!s && s.get('apiStatus') !== 'loading' && Object.keys((s.get('fleet') as object) ?? {}).length > 0;
    },
    null,
    { timeout: LOAD_TIMEOUT_MS - 30000 },
  );
}

async function openGroup(page: Page, panelId: string): Promise<void> {
  const group = page.locator(`.qel-group[data-panel-id="${panelId}"]`);
  if (await group.evaluate((g) => g.classList.contains('qel-collapsed'))) await group.locator('.qel-head').click();
}

/** Clicks an export button and saves what it downloads into the archive folder. */
async function exportInto(page: Page, buttonId: string, count: number): Promise<string[]> {
  const names: string[] = [];
  const saved: Promise<void>[] = [];
  const onDownload = (d: import('playwright-core').Download) => {
    names.push(d.suggestedFilename());
    saved.push(d.saveAs(join(archive, d.suggestedFilename())));
  };
  page.on('download', onDownload);
  await page.locator(`#${buttonId}`).click();
  await expect.poll(() => names.length, { timeout: 60000 }).toBe(count);
  await Promise.all(saved);
  page.off('download', onDownload);
  return names;
}

describe('race library', () => {
  it('updates from the feed, opens an event and loads it from the telemetry service; its race files are exported', async () => {
    const { page, errors, dialogs } = await openApp();
    await page.click('#race-library-btn');
    await expect.poll(() => page.textContent('#rl-count')).toBe('78 of 78 races');
    await page.screenshot({ path: join(SHOTS, 'library-builtin.png') });
    expect(app().standin.log.some((e) => e.path === '/races.php')).toBe(false);

    await page.click('#rl-update');
    await expect.poll(() => page.textContent('#rl-update-status')).toBe('Updated · 1 events');
    expect(await page.textContent('#rl-count')).toBe('1 of 1 races');
    expect(await page.textContent('#rl-news')).toContain('New in library:');
    await page.fill('#rl-search', 'j/70');
    await page.screenshot({ path: join(SHOTS, 'library-updated.png') });

    app().standin.log.length = 0;
    await page.click(`.rl-open[data-eid="${EVENT}"]`);
    expect(await page.isVisible('#race-library-modal')).toBe(false);
    await raceLoaded(page);
    expect(await storeGet(page, 'regattaInfo')).toMatchObject({ eventId: EVENT, division: DIVISION, class: DIVISION, venue: 'Stand-in Bay' });
    expect(app().standin.log.map((e) => e.path)).toContain(`/telemetry/racing-summary/${EVENT}`);
    expect(app().standin.log.some((e) => e.path === `/telemetry/event/${EVENT}`)).toBe(true);
    await page.screenshot({ path: join(SHOTS, 'library-loaded.png') });

    // The page's own exporter writes the archive the local-files road scans.
    await openGroup(page, 'live-stream-container');
    await expect.poll(() => page.locator('#ls-download-section').isVisible()).toBe(true);
    const single = await exportInto(page, 'ls-download-json-btn', 1);
    expect(single[0]).toMatch(/^selvane_.*_race\d+_.*\.json$/);
    expect(errors).toEqual([]);
    expect(dialogs).toEqual([]);
  }, LOAD_TIMEOUT_MS);
});

describe('event report import', () => {
  it('imports a generated workbook, shows the modal and writes the start line into the course store', async () => {
    const { page, errors, dialogs } = await openApp();
    const file = join(mkdtempSync(join(tmpdir(), 'selvane-report-')), 'Event_Report.xlsx');
    writeFileSync(
      file,
      workbook({
        Summary: [['Spring Cup summary']],
        'Race 2': raceSheet({ boats: [['DEN 12', 'Blue', 'OCS', '-3.2'], ['GER 7', '<b>Grey</b>', '', '--']] }),
        'Race 1': raceSheet({ pin: null, finishes: [] }),
      }),
    );
    // With no event loaded the report has nothing to belong to: refused, nothing stored.
    const first = page.waitForEvent('filechooser');
    await page.click('#load-report-btn');
    await (await first).setFiles(file);
    await expect.poll(() => dialogs.length).toBe(1);
    expect(dialogs[0]).toBe(`Could not import report:\n\n${NO_EVENT_FOR_REPORT}`);
    expect(await page.evaluate(() => Object.keys(localStorage).filter((k) => k.startsWith('ostrand_course_')))).toEqual([]);
    expect(await storeGet(page, 'doroZudedReport')).toBeUndefined();
    expect(errors).toEqual([expect.stringContaining('DoroZuded report import failed')]);
    dialogs.length = 0;
    errors.length = 0;

    // The page as an event named like the report's regatta leaves it, with two races and no course definition.
    await page.evaluate(() => {
      const service = (window as PageGlobal).playbackStream! as unknown as { currentEventId: string; deps: { store: { set(k: string, v: unknown): void } } };
      service.currentEventId = 'spring-e2e';
      const s = service.deps.store;
      s.set('eventId', 'spring-e2e');
      s.set('races', [{ race_number: 1 }, { race_number: 2 }]);
      s.set('regattaInfo', { eventId: 'spring-e2e', division: 'J70', eventName: 'Spring Cup 2026', class: 'J70', venue: '' });
    });
    const chooser = page.waitForEvent('filechooser');
    await page.click('#load-report-btn');
    expect(await page.textContent('#load-report-btn')).toBe('⏳ Reading...');
    await (await chooser).setFiles(file);
    await page.waitForSelector('#rsr-modal', { state: 'visible' });
    await expect.poll(() => page.textContent('#load-report-btn')).toBe('📊 Report');
    const cards = await page.locator('#rsr-modal .rsr-race').allTextContents();
    expect(cards).toHaveLength(2);
    expect(cards[0]).toContain('No start line in report');
    expect(cards[1]).toContain('RC 55.70000, 12.60000');
    expect(cards[1]).toContain('<b>Grey</b>');
    await page.screenshot({ path: join(SHOTS, 'report-modal.png') });

    expect(await storeGet(page, 'reportStartLines')).toEqual({ '2': { rc: [12.6, 55.7], pin: [12.599, 55.702] } });
    expect(await storeGet(page, 'loadingMessage')).toBe('📊 Imported 2 race(s) from Spring Cup.');
    const stored = await page.evaluate(() =>
      Object.fromEntries(Object.keys(localStorage).filter((k) => k.startsWith('ostrand_')).map((k) => [k, JSON.parse(localStorage.getItem(k)!)])),
    );
    expect(Object.keys(stored)).toEqual(expect.arrayContaining(['ostrand_course_spring-e2e_Race1', 'ostrand_roles_spring-e2e']));
    expect(stored['ostrand_course_spring-e2e_Race1']).toEqual({
      positions: {
        manual_report_rc: { lat: 55.7, lon: 12.6, role: 'rc', sail: 'Committee Boat' },
        manual_report_pin: { lat: 55.702, lon: 12.599, role: 'pin', sail: 'Pin end' },
      },
      source: 'verified',
    });
    await page.click('#rsr-close');
    expect(await page.isVisible('#rsr-modal')).toBe(false);

    // Cancelling the next pick restores the button at once.
    const again = page.waitForEvent('filechooser');
    await page.click('#load-report-btn');
    await (await again).setFiles([]);
    await expect.poll(() => page.textContent('#load-report-btn')).toBe('📊 Report');
    expect(errors).toEqual([]);
    expect(dialogs).toEqual([]);
  });
});

describe('local-files browser', () => {
  it('scans the folder of exported races into cards and launches one', async () => {
    writeFileSync(join(archive, '._resource_fork.json'), 'not json at all');
    writeFileSync(join(archive, 'notes.txt'), 'not a race');
    mkdirSync(join(archive, 'old'), { recursive: true });
    writeFileSync(join(archive, 'old', 'broken.json'), '{"meta": ');
    const { page, errors, dialogs } = await openApp();
    await page.click('#open-database-btn');
    await page.setInputFiles('#database-folder-input', archive);
    await page.waitForSelector('#database-cards-container .db-card');
    const cards = await page.$$eval('#database-cards-container .db-card', (els) =>
      els.map((e) => ({
        title: e.querySelector('.db-card-title')!.textContent,
        text: e.textContent!.replace(/\s+/g, ' '),
        picture: e.querySelector('img')?.getAttribute('src') ?? null,
      })),
    );
    // One card: the junk files are skipped, the broken one with a warning.
    expect(cards).toHaveLength(1);
    expect(cards[0].title).toBe('Baltic Spring Cup');
    expect(cards[0].text).toContain('📁 Sailing_Database/selvane_library-e2e_');
    expect(cards[0].text).toContain('10 Boats');
    expect(cards[0].picture).toContain(`${app().tiles.url}/ArcGIS/rest/services/World_Imagery/MapServer/tile/13/`);
    await page.waitForFunction(() => [...document.querySelectorAll<HTMLImageElement>('.db-card img')].every((i) => i.complete));
    await page.screenshot({ path: join(SHOTS, 'local-files-cards.png') });

    await page.locator('.launch-card-btn').click();
    expect(await page.isVisible('#database-modal')).toBe(false);
    await raceLoaded(page);
    expect(await page.evaluate(() => Object.keys((window as PageGlobal).playbackStream!.boatTracks).length)).toBeGreaterThan(5);
    expect(await page.textContent('.header-event-info')).toContain(' | ');
    await page.screenshot({ path: join(SHOTS, 'local-files-launched.png') });
    expect(errors).toEqual([]);
    expect(dialogs).toEqual([]);
  }, LOAD_TIMEOUT_MS);
});
