// Faulty telemetry answers and hostile report workbooks in the real page in Chromium: each ends, within a time limit,
// in a message that names what is wrong, or in a load that says what it left out. The unit harness
// (web/import/hostile-files.test.ts) generates many more; these are the cases a user has met.
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page, Route } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { MAX_REPORT_INFLATED_BYTES, readEventReport } from '../../web/import/event-report';
import { declaringRange, raceSheet, workbook, workbookWithPart } from '../../web/import/testing/report-workbook';
import { PAGE_TELEMETRY, startApp, type App, type PageGlobal } from './harness';

const GOOD = 'bad-input-good';
const DIVISION = 'J/70 Open';
/** A hang guard per case: a load on a busy machine is slow, one that never ends is a fault. */
const CASE_LIMIT_MS = 150000;

let app: App;
beforeAll(async () => {
  app = await startApp({ events: { [GOOD]: { preset: 'S', seed: 3, eventId: GOOD, args: ['--boats', '6', '--divisions', '1', '--races', '1'] } } });
}, 120000);
afterAll(() => app?.close());

const GUN = Date.UTC(2026, 5, 1, 12);
const summary = (race: Record<string, unknown> = {}) => ({
  name: 'Bad Cup',
  divisions: [{ division: 'Open', races: [{ race_number: 1, start_number: 1, begin: GUN - 300000, start: GUN, end: GUN + 3600000, ...race }] }],
});
const json = (body: unknown) => (route: Route) => route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(body) });

/** Opens the page with answers of its own for some of the service's paths; the rest come from the stand-in. */
async function openWith(answers: Record<string, (route: Route) => Promise<void>>) {
  const context = await app.newContext();
  for (const [path, answer] of Object.entries(answers)) await context.route(`${PAGE_TELEMETRY}${path}**`, answer);
  return app.open({ context, dialogs: 'accept' });
}

async function loadLink(page: Page, link: string): Promise<void> {
  await page.fill('#vakaros-url-input', link);
  await page.click('#load-url-btn');
  await page.waitForFunction(() => {
    const s = (window as PageGlobal).playbackStream?.deps.store;
    return !!s && s.get('apiStatus') !== 'loading' && !(document.getElementById('load-url-btn') as HTMLButtonElement).disabled;
  }, null, { timeout: CASE_LIMIT_MS - 20000 });
}

describe('faulty telemetry answers in the page', () => {
  it.each([
    ['divisions as a text', { '/telemetry/racing-summary/bad': json({ name: 'Bad Cup', divisions: 'Open' }) },
      'The racing summary answer cannot be used: `divisions` is a text ("Open"), not a list.'],
    ['an end of 1e308', { '/telemetry/racing-summary/bad': json(summary({ end: 1e308 })) },
      '`end` of race 1 of division "Open" is 1e+308: not a time between the years 2000 and 2100 in milliseconds since 1970.'],
    ['times in seconds', { '/telemetry/racing-summary/bad': json(summary({ begin: GUN / 1000 - 300, start: GUN / 1000, end: GUN / 1000 + 3600 })) },
      `\`begin\` of race 1 of division "Open" is ${GUN / 1000 - 300}: seconds, where milliseconds since 1970 are expected.`],
    ['a page without its column names', {
      '/telemetry/racing-summary/bad': json(summary()),
      '/courses/bad': json({ courses: [] }),
      '/telemetry/event/bad': json({ Rows: [[GUN, 7, 55.7, 12.6]] }),
    }, 'The telemetry page answer cannot be used: `Fields` (the column names) is missing.'],
  ])('refuses a summary or page with %s in words', async (_what, answers, words) => {
    const { page, context, dialogs } = await openWith(answers);
    await loadLink(page, `${PAGE_TELEMETRY}/watch/bad/Open`);
    expect(dialogs).toHaveLength(1);
    expect(dialogs[0]).toContain('Could not load regatta:');
    expect(dialogs[0]).toContain(words);
    expect(dialogs[0]).not.toMatch(/is not a function|is not iterable|No telemetry data found|cached race data/);
    await context.close();
  }, CASE_LIMIT_MS);

  it('loads the race without its course when the course answer is refused, and says the marks are missing', async () => {
    const { page, context, dialogs } = await openWith({ [`/courses/${GOOD}`]: json({ courses: [{ division: DIVISION, marks: { 0: {} } }] }) });
    await loadLink(page, `${PAGE_TELEMETRY}/watch/${GOOD}/${encodeURIComponent(DIVISION)}`);
    expect(dialogs).toEqual([]);
    expect(await page.evaluate(() => Object.keys((window as PageGlobal).playbackStream!.deps.store.get('fleet') as object).length)).toBeGreaterThan(0);
    // In the live stream panel, shown even while the panel itself is folded away.
    const note = page.locator('#ls-course-note');
    await expect.poll(() => note.evaluate((e) => (e as HTMLElement).style.display)).toBe('block');
    expect(await note.textContent()).toBe(
      '⚠️ The course marks are missing: the course answer failed (The course answer cannot be used: `marks` of course 1 is a record, not a list.).',
    );
    await context.close();
  }, CASE_LIMIT_MS);
});

/** Opens the page with an event of one race loaded, as far as the report import needs one. */
async function openForReport() {
  const opened = await app.open({ dialogs: 'accept' });
  await opened.page.evaluate(() => {
    const s = (window as PageGlobal).playbackStream!.deps.store;
    (window as PageGlobal).playbackStream!.currentEventId = 'wb-e2e';
    s.set('eventId', 'wb-e2e');
    s.set('races', [{ race_number: 1 }]);
  });
  return opened;
}

/** Picks the workbook in the page's file chooser and waits until the import has ended. */
async function importReport(page: Page, bytes: Uint8Array): Promise<void> {
  // From a file: bytes handed to the chooser itself are decoded by a script in the page, which holds it up.
  const dir = mkdtempSync(join(tmpdir(), 'selvane-report-'));
  try {
    const file = join(dir, 'report.xlsx');
    writeFileSync(file, bytes);
    const chooser = page.waitForEvent('filechooser');
    await page.click('#load-report-btn');
    await (await chooser).setFiles(file);
    await page.waitForFunction(() => !(document.getElementById('load-report-btn') as HTMLButtonElement).disabled, null, { timeout: 60000 });
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

describe('hostile report workbooks in the page', () => {
  it.each([
    ['a sheet declaring the whole sheet as its range', () => declaringRange(workbook({ 'Race 1': raceSheet() }), 'A1:XFD1048576'), null],
    ['a part that inflates past the limit', () => workbookWithPart(workbook({ 'Race 1': raceSheet() }), MAX_REPORT_INFLATED_BYTES + 1),
      'Could not import report:\n\nThis workbook unpacks to more than 16.0 MB; a DoroZuded Event Report is far smaller, and workbooks that large are not read.'],
  ])('ends %s without freezing the page', async (_what, bytes, alert) => {
    const { page, context, dialogs } = await openForReport();
    await importReport(page, bytes());
    if (alert) {
      expect(dialogs).toEqual([alert]);
      expect(await page.evaluate(() => (window as PageGlobal).playbackStream!.deps.store.get('doroZudedReport') ?? null)).toBeNull();
    } else {
      await page.waitForSelector('#rsr-modal', { state: 'visible' });
      expect(await page.evaluate(() => (window as PageGlobal).playbackStream!.deps.store.get('reportStartLines'))).toEqual({
        '1': { rc: [12.6, 55.7], pin: [12.599, 55.702] },
      });
    }
    await context.close();
  }, CASE_LIMIT_MS);
});

describe('a large report workbook in the page', () => {
  // Six race sheets, each with a notes block below its finishes: 300,000 cells, inside every limit.
  const notes = Array.from({ length: 5000 }, (_, i) => Array.from({ length: 10 }, (_, c) => (c % 2 ? i * 10 + c : `note ${i}.${c}`)));
  const sheets = Object.fromEntries(Array.from({ length: 6 }, (_, r) => [`Race ${r + 1}`, [...raceSheet(), [], ...notes]]));

  it('is read while the page keeps answering, into the report the reader gives', async () => {
    const bytes = workbook(sheets);
    const { page, context, dialogs, errors } = await openForReport();
    // An event of the report's name, so that no question (a modal that holds the page itself) comes in between.
    await page.evaluate(() => (window as PageGlobal).playbackStream!.deps.store.set('regattaInfo', { eventName: 'Spring Cup' }));
    const workers: string[] = [];
    page.on('worker', (w) => workers.push(w.url()));
    // The longest time the page's timers wait, from the click until the import has ended.
    await page.evaluate(() => {
      const w = window as Window & { longestWait?: number; stopWaits?: boolean };
      let last = performance.now();
      w.longestWait = 0;
      const tick = () => {
        const now = performance.now();
        w.longestWait = Math.max(w.longestWait!, now - last);
        last = now;
        if (!w.stopWaits) setTimeout(tick, 10);
      };
      setTimeout(tick, 10);
    });
    await importReport(page, bytes);
    const longest = await page.evaluate(() => {
      const w = window as Window & { longestWait?: number; stopWaits?: boolean };
      w.stopWaits = true;
      return w.longestWait!;
    });
    console.log(`longest wait of the page's timers during the import: ${longest.toFixed(0)} ms`);
    expect(dialogs).toEqual([]);
    expect(errors).toEqual([]);
    expect(workers.some((u) => u.endsWith('/report-worker.js'))).toBe(true);
    expect(await page.evaluate(() => (window as PageGlobal).playbackStream!.deps.store.get('doroZudedReport'))).toEqual(await readEventReport(bytes));
    // Read in the page itself, the same workbook holds it up for seconds.
    expect(longest).toBeLessThan(1000);
    await context.close();
  }, CASE_LIMIT_MS);
});
