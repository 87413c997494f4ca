// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest';
import { CourseManager } from '../core/course-store';
import { MemoryStorage, quietStore } from '../playback/test-harness';
import type { EventReport, SheetRows } from '../core/report-records';
import { parseEventReport } from './event-report';
import { raceSheet, workbook } from './testing/report-workbook';
import { outOfRangeNote } from '../core/geo';
import { MAX_REPORT_BYTES } from './event-report';
import {
  applyEventReport,
  cellShown,
  installReportImport,
  NO_EVENT_FOR_REPORT,
  showEventReport,
  type ReportStreamService,
} from './report-import';

function report(sheets: Record<string, ReturnType<typeof raceSheet>>): EventReport {
  return parseEventReport(sheets as Record<string, SheetRows>);
}

function world(opts: { courseAvailable?: unknown; eventId?: string; division?: string | null } = {}) {
  const store = quietStore();
  if ('courseAvailable' in opts) store.set('courseAvailable', opts.courseAvailable as boolean);
  store.set('regattaInfo', { eventId: opts.eventId ?? 'EV1', eventName: 'Spring Cup 2026', class: 'J70', venue: 'Aarhus' } as never);
  const storage = new MemoryStorage();
  const cm = new CourseManager(opts.eventId ?? 'EV1', { storage: () => storage, division: () => opts.division ?? null });
  const seeks: number[] = [];
  const service: ReportStreamService = { currentEventId: opts.eventId ?? 'EV1', currentTs: 1234, seek: (ts) => void seeks.push(ts) };
  const asked: string[] = [];
  const warnings: unknown[][] = [];
  const deps = {
    store,
    streamService: service,
    getCourseManager: (id: string) => (asked.push(id), cm),
    console: { warn: (...a: unknown[]) => void warnings.push(a), error: () => {} },
  };
  return { store, storage, cm, service, seeks, asked, warnings, deps };
}

const stored = (w: ReturnType<typeof world>, key: string) => JSON.parse(w.storage.data.get(key) ?? 'null');

describe('applyEventReport', () => {
  it('publishes both keys and writes each start line into race index N-1 of the event', () => {
    const w = world({ division: 'J/70 Open' });
    const r = report({ 'Race 3': raceSheet(), 'Race 4': raceSheet({ pin: null }) });
    applyEventReport(r, w.deps);
    expect(w.store.get('doroZudedReport')).toBe(r);
    expect(w.store.get('reportStartLines')).toEqual({ '3': { rc: [12.6, 55.7], pin: [12.599, 55.702] } });
    expect(w.asked).toEqual(['EV1']);
    expect(stored(w, 'ostrand_course_EV1_Race2_j/70_open')).toEqual({
      positions: {
        manual_report_rc: { lat: 55.7, lon: 12.6, role: 'rc', sail: 'Committee Boat' },
        manual_report_pin: { lat: 55.702, lon: 12.599, role: 'pin', sail: 'Pin end' },
      },
      source: 'verified',
    });
    expect(w.storage.data.has('ostrand_course_EV1_Race3_j/70_open')).toBe(false);
    expect(stored(w, 'ostrand_roles_EV1')).toEqual({ manual_report_rc: { role: 'rc', sail: 'Committee Boat' }, manual_report_pin: { role: 'pin', sail: 'Pin end' } });
    expect(w.seeks).toEqual([1234]);
  });

  it('keeps the hand-placed marks of a stored race that this page has not read yet', () => {
    const w = world();
    w.storage.setItem('ostrand_course_EV1_Race0', JSON.stringify({ positions: { manual_top: { lat: 55.8, lon: 12.7, role: 'top', sail: 'Top' } }, source: 'verified' }));
    applyEventReport(report({ 'Race 1': raceSheet() }), w.deps);
    expect(Object.keys(stored(w, 'ostrand_course_EV1_Race0').positions)).toEqual(['manual_top', 'manual_report_rc', 'manual_report_pin']);
  });

  it.each([
    ['a course definition', { courseAvailable: true }, false],
    ['no course definition', { courseAvailable: false }, true],
    ['an unknown course state', {}, true],
  ])('with %s the course store is fed: %s', (_name, opts, fed) => {
    const w = world(opts);
    applyEventReport(report({ 'Race 1': raceSheet() }), w.deps);
    expect(w.store.get('reportStartLines')).toEqual({ '1': { rc: [12.6, 55.7], pin: [12.599, 55.702] } });
    expect(w.storage.data.has('ostrand_course_EV1_Race0')).toBe(fed);
  });

  it('writes the key even when no race has a start line, and does not seek without a playhead', () => {
    const w = world();
    w.service.currentTs = 0;
    applyEventReport(report({ 'Race 1': raceSheet({ boat: null }) }), w.deps);
    expect(w.store.get('reportStartLines')).toEqual({});
    expect(w.storage.data.size).toBe(0);
    expect(w.seeks).toEqual([]);
  });

  it('warns when the course store cannot be fed and keeps both keys', () => {
    const w = world();
    w.deps.getCourseManager = () => {
      throw new Error('no store');
    };
    applyEventReport(report({ 'Race 1': raceSheet() }), w.deps);
    expect(w.warnings).toEqual([['Could not feed report start line into the course engine', new Error('no store')]]);
    expect(w.store.get('reportStartLines')).toBeTruthy();
  });
});

describe('cellShown', () => {
  it.each([
    [0.4618055555555556, 'time', '11:05:00'],
    [46143, 'date', '2026-05-01'],
    [46143.5, 'date', '2026-05-01 12:00:00'],
    ['11:05:00', 'time', '11:05:00'],
    [1, 'text', '1'],
    [null, 'time', ''],
  ] as const)('%s as %s -> %s', (v, kind, shown) => {
    expect(cellShown(v, kind)).toBe(shown);
  });
});

describe('showEventReport', () => {
  it('shows each race with its start and finish tables, escaped, and closes only by its button', () => {
    document.body.innerHTML = '';
    const sheet = raceSheet({
      boats: [['DEN 12', '<b>Blue</b>', 'OCS', '-3.2'], ['GER 7', 'Grey', 'ocs', '--'], ['SWE 3', 'Sun', 'DNS', '1.5']],
      finishes: [[1, 'DEN 12', 'Blue', '00:45:12', '11:50:12', '---', 6.5]],
    });
    const r = report({ 'Race 1': sheet, 'Race 2': [['Regatta', 'x']] as never });
    const modal = showEventReport(r);
    expect(modal.id).toBe('rsr-modal');
    expect(modal.querySelector('h2')!.textContent).toBe('📊 Spring Cup · J70 · 2026-05-01');
    expect(modal.textContent).toContain('Official DoroZuded export · app 3.2 · 2 race(s). Start line drawn on the map for the active race.');
    const cards = modal.querySelectorAll('.rsr-race');
    expect(cards[0].textContent).toContain('Start 11:05:00 · RC 55.70000, 12.60000  ·  Pin 55.70200, 12.59900');
    expect(cards[1].textContent).toContain('Start — · No start line in report');
    expect(cards[1].textContent).toContain('No finish data recorded for this race.');
    const startCells = Array.from(cards[0].querySelectorAll('table')[0].querySelectorAll('tbody tr')).map((tr) =>
      Array.from(tr.querySelectorAll('td')).map((td) => td.textContent),
    );
    expect(startCells).toEqual([
      ['DEN 12', '<b>Blue</b>', '-3.20 m', 'OCS'],
      ['GER 7', 'Grey', '—', 'ocs'],
      ['SWE 3', 'Sun', '1.50 m', 'DNS'],
    ]);
    const pills = Array.from(cards[0].querySelectorAll('tbody td:last-child span')).map((s) => s.getAttribute('style')!.includes('#f87171'));
    expect(pills).toEqual([true, true, false]);
    const finish = Array.from(cards[0].querySelectorAll('table')[1].querySelectorAll('td')).map((td) => td.textContent);
    expect(finish).toEqual(['1', 'DEN 12', 'Blue', '00:45:12', '—', '6.500']);
    expect(modal.querySelector('b b')).toBeNull();

    modal.dispatchEvent(new MouseEvent('click', { bubbles: true }));
    expect(modal.style.display).toBe('block');
    (modal.querySelector('#rsr-close') as HTMLElement).click();
    expect(modal.style.display).toBe('none');
    expect(showEventReport(report({ 'Race 7': raceSheet() }))).toBe(modal);
    expect(document.querySelectorAll('#rsr-modal')).toHaveLength(1);
    expect(modal.querySelectorAll('.rsr-race')).toHaveLength(1);
  });
});

describe('installReportImport', () => {
  const HEADER = '<div class="api-controls"><button id="load-url-btn">Load</button><button id="race-library-btn">Lib</button><button id="x">X</button></div>';

  function installed(host: Parameters<typeof installReportImport>[0]['host'] = () => null, answer = true) {
    document.body.innerHTML = HEADER;
    const w = world();
    const alerts: string[] = [];
    const errors: unknown[][] = [];
    const questions: string[] = [];
    const button = installReportImport({
      ...w.deps,
      document,
      host,
      alert: (m) => void alerts.push(m),
      confirm: (m) => (questions.push(m), answer),
      console: { warn: () => {}, error: (...a: unknown[]) => void errors.push(a) },
    })!;
    const input = document.querySelector<HTMLInputElement>('.api-controls input[type=file]')!;
    return { w, alerts, errors, questions, button, input };
  }

  const pick = async (input: HTMLInputElement, bytes: Uint8Array<ArrayBuffer> | null, event: 'change' | 'cancel' = 'change') => {
    Object.defineProperty(input, 'files', {
      configurable: true,
      value: bytes ? [new File([bytes], 'report.xlsx')] : [],
    });
    input.dispatchEvent(new Event(event));
    for (let i = 0; i < 20; i++) await new Promise((ok) => setTimeout(ok, 5));
  };

  it('does nothing without the control row', () => {
    document.body.innerHTML = '<div></div>';
    expect(installReportImport({ ...world().deps, document })).toBeNull();
  });

  it('sits after the library button with its hidden input, imports a picked workbook and restores itself', async () => {
    const { w, button, input, alerts } = installed();
    expect(Array.from(document.querySelectorAll('.api-controls > *')).map((e) => e.id || e.tagName)).toEqual(['load-url-btn', 'race-library-btn', 'load-report-btn', 'x', 'INPUT']);
    expect([button.textContent, input.accept, input.style.display]).toEqual(['📊 Report', '.xlsx', 'none']);
    button.click();
    expect([button.textContent, button.disabled]).toEqual(['⏳ Reading...', true]);
    await pick(input, workbook({ 'Race 1': raceSheet(), 'Race 2': raceSheet() }));
    expect([button.textContent, button.disabled]).toEqual(['📊 Report', false]);
    expect(alerts).toEqual([]);
    expect(w.store.get('loadingMessage')).toBe('📊 Imported 2 race(s) from Spring Cup.');
    expect(Object.keys(w.store.get('reportStartLines') as object)).toEqual(['1', '2']);
    expect(document.getElementById('rsr-modal')!.style.display).toBe('block');
    expect(input.value).toBe('');
  });

  it.each([
    ['a cancelled pick', null, 'cancel'],
    ['a change without a file', null, 'change'],
  ] as const)('%s restores the button at once and imports nothing', async (_name, bytes, event) => {
    const { w, button, input, alerts } = installed();
    button.click();
    await pick(input, bytes, event);
    expect([button.textContent, button.disabled, alerts, w.store.get('doroZudedReport')]).toEqual(['📊 Report', false, [], undefined]);
  });

  it('alerts what went wrong with a workbook that is not a report', async () => {
    const { button, input, alerts, errors } = installed();
    button.click();
    await pick(input, workbook({ 'Regatta Debrief': [['x']] }));
    expect(alerts).toEqual(['Could not import report:\n\nThis is not a standard DoroZuded Event Report (no "Race N" sheets). The "Regatta Debrief" export has a different format and is not supported.']);
    expect(errors[0][0]).toBe('DoroZuded report import failed');
    expect(button.disabled).toBe(false);
  });

  it('inside the host picks through the open dialog and reads the bytes there', async () => {
    const calls: unknown[] = [];
    const bytes = workbook({ 'Race 1': raceSheet() });
    const host = {
      openFile: async (o: unknown) => (calls.push(o), '/home/u/report.xlsx'),
      readBytes: async (p: string) => (calls.push(p), bytes),
    };
    const { w, button } = installed(() => host);
    button.click();
    for (let i = 0; i < 20; i++) await new Promise((ok) => setTimeout(ok, 5));
    expect(calls).toEqual([{ multiple: false, filters: [{ name: 'DoroZuded Report', extensions: ['xlsx'] }] }, '/home/u/report.xlsx']);
    expect(w.store.get('doroZudedReport')).toBeTruthy();
  });
});

describe('hostile report workbooks', () => {
  const HEADER = '<div class="api-controls"><button id="load-url-btn">Load</button></div>';
  const races = (n: number) => Array.from({ length: n }, (_, i) => ({ race_number: i + 1 }));
  type Setup = { eventId?: string; races?: number; regattaInfo?: unknown; answer?: boolean };

  async function importing(bytes: Uint8Array<ArrayBuffer>, setup: Setup = {}) {
    document.body.innerHTML = HEADER;
    const w = world({ eventId: setup.eventId ?? 'EV1' });
    if (setup.eventId === '') {
      w.service.currentEventId = null;
      w.store.set('eventId', null);
    }
    w.store.set('races', races(setup.races ?? 3) as never);
    if ('regattaInfo' in setup) w.store.set('regattaInfo', setup.regattaInfo as never);
    const alerts: string[] = [];
    const questions: string[] = [];
    const button = installReportImport({
      ...w.deps,
      document,
      alert: (m) => void alerts.push(m),
      confirm: (m) => (questions.push(m), setup.answer ?? true),
      console: { warn: () => {}, error: () => {} },
    })!;
    const input = document.querySelector<HTMLInputElement>('.api-controls input[type=file]')!;
    const before = JSON.stringify([...w.store.state.entries()].filter(([k]) => k !== 'loadingMessage'));
    const storedBefore = JSON.stringify([...w.storage.data.entries()]);
    button.click();
    Object.defineProperty(input, 'files', { configurable: true, value: [new File([bytes], 'r.xlsx')] });
    input.dispatchEvent(new Event('change'));
    for (let i = 0; i < 40 && button.disabled; i++) await new Promise((ok) => setTimeout(ok, 5));
    const unchanged =
      JSON.stringify([...w.store.state.entries()].filter(([k]) => k !== 'loadingMessage')) === before &&
      JSON.stringify([...w.storage.data.entries()]) === storedBefore;
    return { w, alerts, questions, unchanged, summary: w.store.get('loadingMessage') as string | undefined };
  }
  const courseKeys = (w: ReturnType<typeof world>) => [...w.storage.data.keys()].filter((k) => k.startsWith('ostrand_course_')).sort();

  // Refused: a clear message, and the page and its storage exactly as before.
  it.each([
    ['no event loaded', () => workbook({ 'Race 1': raceSheet() }), { eventId: '' }, NO_EVENT_FOR_REPORT],
    [
      'a sheet whose number is a year',
      () => workbook({ 'Race 2026 final': raceSheet() }),
      {},
      "None of this report's races (2026) is a race of the loaded event, which has 3 race(s).",
    ],
    [
      'a workbook above the size limit',
      () => new Uint8Array(MAX_REPORT_BYTES + 1),
      {},
      'This file is 20.0 MB; a DoroZuded Event Report is far smaller, and files above 20.0 MB are not read.',
    ],
    ['bytes that are no workbook', () => new Uint8Array([0x50, 0x4b, 3, 4, 9, 9, 9, 9]), {}, /^Could not import report:\n\n\S/],
  ] as const)('%s is refused', async (_name, bytes, setup, message) => {
    const r = await importing(bytes(), setup);
    expect(r.alerts).toHaveLength(1);
    if (typeof message === 'string') expect(r.alerts[0]).toBe(`Could not import report:\n\n${message}`);
    else expect(r.alerts[0]).toMatch(message);
    expect(r.unchanged).toBe(true);
  });

  it.each([
    ['a regatta that does not look like the loaded event', { regattaInfo: { eventName: 'Autumn Bowl', venue: 'Kiel' } },
      'This report is for "Spring Cup", which does not look like "Autumn Bowl".\n\nImport its start lines for "Autumn Bowl" anyway?'],
    ['an imported session (no event name to compare)', { regattaInfo: { eventName: 'DEN 12', class: 'Imported session', venue: '' } },
      'This report is for "Spring Cup". Selvane cannot tell whether that is "DEN 12".\n\nImport its start lines for "DEN 12"?'],
  ])('%s is asked about, and a no changes nothing', async (_name, setup, question) => {
    const no = await importing(workbook({ 'Race 1': raceSheet() }), { ...setup, answer: false });
    expect(no.questions).toEqual([question]);
    expect([no.alerts, no.unchanged]).toEqual([[], true]);
    const yes = await importing(workbook({ 'Race 1': raceSheet() }), { ...setup, answer: true });
    expect(yes.questions).toEqual([question]);
    expect(courseKeys(yes.w)).toEqual(['ostrand_course_EV1_Race0']);
  });

  it('a report of the loaded event is not asked about', async () => {
    const r = await importing(workbook({ 'Race 1': raceSheet() }));
    expect([r.questions, r.alerts]).toEqual([[], []]);
    expect(r.summary).toBe('📊 Imported 1 race(s) from Spring Cup.');
  });

  // Imported with what is sound; the summary says what was left out.
  it.each([
    [
      'start-line positions out of range',
      { 'Race 1': raceSheet({ boat: '555.7, 1200.6', pin: '-999, 12' }), 'Race 2': raceSheet() },
      ['2'],
      ['ostrand_course_EV1_Race1'],
      [`${outOfRangeNote(2)}.`],
    ],
    [
      'a sheet numbered past the last race of the event',
      { 'Race 1': raceSheet(), 'Race 2026 final': raceSheet() },
      ['1'],
      ['ostrand_course_EV1_Race0'],
      ['Sheet "Race 2026 final" is not a race of this event (it has 3); its start line was not used.'],
    ],
    [
      'two sheets of one race',
      { 'Race 3 (A)': raceSheet({ boat: '55.71, 12.61' }), 'Race 3 (B)': raceSheet() },
      ['3'],
      ['ostrand_course_EV1_Race2'],
      ['Race 3 is on 2 sheets ("Race 3 (A)", "Race 3 (B)"); the start line of "Race 3 (B)" is used.'],
    ],
  ])('%s', async (_name, sheets, lines, records, warnings) => {
    const r = await importing(workbook(sheets));
    expect(r.alerts).toEqual([]);
    expect(Object.keys(r.w.store.get('reportStartLines') as object)).toEqual(lines);
    expect(courseKeys(r.w)).toEqual(records);
    for (const k of records) {
      for (const p of Object.values(stored(r.w, k).positions) as { lat: number; lon: number }[]) {
        expect(Math.abs(p.lat)).toBeLessThanOrEqual(90);
        expect(Math.abs(p.lon)).toBeLessThanOrEqual(180);
      }
    }
    const n = Object.keys(sheets).length;
    expect(r.summary).toBe([`📊 Imported ${n} race(s) from Spring Cup.`, ...warnings.map((t) => `⚠️ ${t}`)].join('\n'));
  });
});
