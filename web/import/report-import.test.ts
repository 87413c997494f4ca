// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest';
import { CourseManager } from '../core/course-store';
import { MemoryStorage, quietStore } from '../playback/test-harness';
import { parseEventReport, type EventReport, type SheetRows } from './event-report';
import { raceSheet, workbook } from './testing/report-workbook';
import { applyEventReport, cellShown, installReportImport, showEventReport, type ReportStreamService } from './report-import';

function report(sheets: Record<string, ReturnType<typeof raceSheet>>): EventReport {
  return parseEventReport(sheets as Record<string, SheetRows>);
}

function world(opts: { courseAvailable?: unknown; eventId?: string; division?: string | null } = {}) {
  const store = quietStore();
  if ('courseAvailable' in opts) store.set('courseAvailable', opts.courseAvailable as boolean);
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

  function installed(host: Parameters<typeof installReportImport>[0]['host'] = () => null) {
    document.body.innerHTML = HEADER;
    const w = world();
    const alerts: string[] = [];
    const errors: unknown[][] = [];
    const button = installReportImport({
      ...w.deps,
      document,
      host,
      alert: (m) => void alerts.push(m),
      console: { warn: () => {}, error: (...a: unknown[]) => void errors.push(a) },
    })!;
    const input = document.querySelector<HTMLInputElement>('.api-controls input[type=file]')!;
    return { w, alerts, errors, button, input };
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
