// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { quietStore } from '../playback/test-harness';
import type { StartAnalysis, StartBoat } from './start-analysis';
import {
  createStartTable,
  NO_START_ALERT,
  NO_START_HINT,
  startFileName,
  startFileRecord,
  startTableHtml,
  upperMedian,
  type SaveResult,
} from './start-table';
import { installStartAnalysisViews, type FsStartPanel } from './start-views';

const G = Date.UTC(2026, 5, 14, 12, 0, 0);

function boat(sail: string, more: Partial<StartBoat> = {}): StartBoat {
  return {
    sail, sn: sail, secondsToLine: 4.4, dtlAtGun: 3.2, isOver: false, sogAtGun: 5.5, cogAtGun: 10, metresFromPin: 40,
    metresFromRc: 60, favouredEnd: 'pin', dataCoveragePct: null, isOCS: false, ocsClearedAfterSec: null,
    officialStatus: null, officialDtlAtStart: null, startRank: 1, ...more,
  };
}
const analysis = (boats: StartBoat[]): StartAnalysis => ({
  gunTs: G,
  line: { rc: { lat: 60, lon: 25.002, role: 'rc', sail: 'RC' }, pin: { lat: 60, lon: 25 } },
  bias: null,
  boats,
});

/** The cells of the first body row of a table rendered into a fresh element. */
function cells(a: StartAnalysis): HTMLTableCellElement[][] {
  const div = document.createElement('div');
  div.innerHTML = startTableHtml(a);
  return [...div.querySelectorAll('tbody tr')].map((r) => [...r.querySelectorAll('td')]);
}

describe('startTableHtml', () => {
  it('shows the hint without an analysis', () => {
    const div = document.createElement('div');
    div.innerHTML = startTableHtml(null);
    expect(div.textContent).toBe(NO_START_HINT);
  });

  it.each([
    // secondsToLine, text, colour: the colour follows the value, not the rounded text.
    [4.4, '+4.4s', 'rgb(226, 232, 240)'],
    [2.0, '+2.0s', 'rgb(74, 222, 128)'],
    [2.04, '+2.0s', 'rgb(226, 232, 240)'],
    [-6, '-6.0s', 'rgb(74, 222, 128)'],
    [0, '0.0s', 'rgb(74, 222, 128)'],
    [-0.04, '0.0s', 'rgb(74, 222, 128)'],
    [null, '—', 'rgb(226, 232, 240)'],
  ])('"To line" of %s reads %s', (s, text, colour) => {
    const [row] = cells(analysis([boat('A', { secondsToLine: s })]));
    expect(row[2].textContent).toBe(text);
    expect(colourOf(row[2])).toBe(colour);
  });

  it.each([
    [{ isOCS: true, ocsClearedAfterSec: 12.5 }, 'OCS (cleared +12.5s)', 'rgb(248, 113, 113)'],
    [{ isOCS: true }, 'OCS', 'rgb(248, 113, 113)'],
    [{ officialStatus: 'DNS' }, 'DNS', 'rgb(148, 163, 184)'],
    [{ officialStatus: 'ocs' }, 'ocs', 'rgb(248, 113, 113)'],
    [{}, '', 'rgb(148, 163, 184)'],
  ])('status of %o reads "%s"', (more, text, colour) => {
    const [row] = cells(analysis([boat('A', more)]));
    expect(row[5].textContent).toBe(text);
    expect(colourOf(row[5])).toBe(colour);
  });

  it('marks the first rank, over-the-line distances and escapes sail labels', () => {
    const rows = cells(analysis([boat('<b>&1', { dtlAtGun: -12.44, sogAtGun: null }), boat('B', { startRank: 2, sogAtGun: 4.567 })]));
    expect(rows[0][0].getAttribute('style')).toContain('font-weight:800');
    expect(rows[0][1].textContent).toBe('<b>&1');
    expect(rows[0][3].textContent).toBe('-12.4 m');
    expect(colourOf(rows[0][3])).toBe('rgb(248, 113, 113)');
    expect(rows[0][4].textContent).toBe('—');
    expect(rows[1][0].getAttribute('style')).toContain('font-weight:normal');
    expect(rows[1][4].textContent).toBe('4.57');
  });
});

function colourOf(el: HTMLElement): string {
  const c = /(?:^|;)color:([^;]+)/.exec(el.getAttribute('style') ?? '')?.[1] ?? '';
  const hex = /^#([0-9a-f]{6})$/i.exec(c);
  if (!hex) return c;
  const n = parseInt(hex[1], 16);
  return `rgb(${n >> 16}, ${(n >> 8) & 255}, ${n & 255})`;
}

describe('start-analysis file', () => {
  it.each([
    [{ eventName: 'Dragon Gold Cup 2026', class: 'Dragon' }, { number: 3, start: null, text: '3' }, 'Selvane_DragonGoldCup2026_Dragon_Race3_2026-06-14_140509_start.json'],
    [{ eventName: '', class: 'J/70' }, { number: 1, start: null, text: '1' }, 'Selvane_Event_J70_Race1_2026-06-14_140509_start.json'],
    [{ eventName: 'Åre ☃', division: 'Open' }, { number: 4, start: 2, text: '4-2' }, 'Selvane_re_Open_Race4-2_2026-06-14_140509_start.json'],
    [undefined, { number: 2, start: null, text: '2' }, 'Selvane_Event_Class_Race2_2026-06-14_140509_start.json'],
  ])('names %o race %o', (regatta, label, name) => {
    expect(startFileName(regatta, label, new Date(2026, 5, 14, 14, 5, 9))).toBe(name);
  });

  it.each([
    [[], null],
    [[null, null], null],
    [[99, 80, 100, 95], 99],
    [[70], 70],
  ])('upper median of %o is %s', (xs, m) => expect(upperMedian(xs)).toBe(m));

  it('writes meta and boats in their order, with absent values as null', () => {
    const now = new Date(Date.UTC(2026, 5, 14, 13, 5, 9, 120));
    const rec = startFileRecord(
      analysis([boat('A', { dataCoveragePct: 80, sogAtGun: undefined as never }), boat('B', { startRank: 2, dataCoveragePct: 99 })]),
      { eventId: 'E1', eventName: '', division: 'J70', venue: '' },
      { number: 4, start: 2, text: '4-2' },
      now,
    );
    const meta = rec.meta as Record<string, unknown>;
    expect(Object.keys(rec)).toEqual(['meta', 'boats']);
    expect(Object.keys(meta)).toEqual(['exportType', 'exportVersion', 'exportedAt', 'ranking', 'eventId', 'eventName', 'class',
      'venue', 'raceNumber', 'startNumber', 'gunTs', 'gunTimeISO', 'dataCoverage', 'startLine']);
    expect(meta).toMatchObject({
      exportType: 'start-analysis', exportVersion: '1.0', exportedAt: '2026-06-14T13:05:09.120Z', eventId: 'E1',
      eventName: null, class: 'J70', venue: null, raceNumber: 4, startNumber: 2, gunTs: G, gunTimeISO: '2026-06-14T12:00:00.000Z',
      dataCoverage: { fleetMedianPct: 99 },
      startLine: { committeeBoat: { lat: 60, lon: 25.002 }, pin: { lat: 60, lon: 25 }, lengthMetres: 111 },
    });
    const boats = rec.boats as Record<string, unknown>[];
    expect(Object.keys(boats[0])).toEqual(['sail', 'sn', 'secondsToLine', 'dtlAtGun', 'isOver', 'sogAtGun', 'cogAtGun',
      'metresFromPin', 'metresFromRc', 'favouredEnd', 'dataCoveragePct', 'isOCS', 'ocsClearedAfterSec', 'officialStatus',
      'officialDtlAtStart', 'startRank']);
    expect(boats[0].sogAtGun).toBeNull();
    expect(JSON.parse(JSON.stringify(rec))).toEqual(rec);
  });
});

describe('start-analysis#exportStartJSON', () => {
  function exporter(result: StartAnalysis | null, save: () => Promise<SaveResult>) {
    const alerts: string[] = [];
    const status: string[] = [];
    const errors: unknown[][] = [];
    const saved: { file: Blob; name: string }[] = [];
    const ops = createStartTable({
      computeStartAnalysis: () => result,
      raceLabel: () => ({ number: 3, start: null, text: '3' }),
      regattaInfo: () => ({ eventName: 'Cup', class: 'Dragon' }),
      save: (file, name) => {
        saved.push({ file, name });
        return save();
      },
      setStatus: (t) => status.push(t),
      alert: (m) => alerts.push(m),
      now: () => new Date(2026, 5, 14, 14, 5, 9),
      console: { error: (...a: unknown[]) => errors.push(a) },
    });
    return { ops, alerts, status, errors, saved };
  }

  it('alerts and writes nothing without an analysis', async () => {
    const x = exporter(null, async () => 'saved');
    await x.ops.exportStartJSON();
    expect(x.alerts).toEqual([NO_START_ALERT]);
    expect(x.saved).toEqual([]);
  });

  it.each([
    ['saved', ['🏁 Start analysis exported → Selvane_Cup_Dragon_Race3_2026-06-14_140509_start.json']],
    ['downloaded', ['🏁 Start analysis exported → Selvane_Cup_Dragon_Race3_2026-06-14_140509_start.json']],
    ['cancelled', []],
    ['failed', []],
  ] as const)('a save that ends %s reports %o', async (outcome, status) => {
    const x = exporter(analysis([boat('A')]), async () => outcome);
    await x.ops.exportStartJSON();
    expect(x.status).toEqual(status);
    expect(x.saved[0].file.type).toBe('application/json');
    const text = await x.saved[0].file.text();
    expect(text.startsWith('{\n  "meta": {\n    "exportType": "start-analysis"')).toBe(true);
  });

  it('tells a save that throws', async () => {
    const x = exporter(analysis([boat('A')]), async () => {
      throw new Error('disk full');
    });
    await x.ops.exportStartJSON();
    expect(x.alerts).toEqual(['Could not save the start analysis: disk full']);
    expect(x.errors[0][0]).toBe('Start analysis export failed:');
    expect(x.status).toEqual([]);
  });
});

describe('installStartAnalysisViews', () => {
  afterEach(() => {
    document.body.innerHTML = '';
  });

  function page(grouped: boolean) {
    const live = '<div id="live-stream-container" class="panel"></div>';
    document.body.innerHTML =
      `<aside class="sidebar">${grouped ? `<div class="qel-group">${live}</div>` : live}<div id="device-panel-container"></div></aside>` +
      '<div id="map-container" style="position:relative;width:1000px;height:600px"></div>';
    const store = quietStore();
    let result: StartAnalysis | null = null;
    const render = vi.fn((el: Element | null) => {
      if (el) el.innerHTML = startTableHtml(result);
    });
    const exportStartJSON = vi.fn();
    const global: Record<string, unknown> = {};
    const deps = { document, store, renderStartTable: render, exportStartJSON, global };
    installStartAnalysisViews(deps);
    return { store, render, exportStartJSON, global, deps, setResult: (a: StartAnalysis | null) => (result = a) };
  }

  it.each([false, true])('places the sidebar panel after the live stream panel (grouped: %s), once', (grouped) => {
    const p = page(grouped);
    const sidebar = document.querySelector('.sidebar')!;
    expect([...sidebar.children].map((c) => c.id || c.className)).toEqual(
      grouped ? ['qel-group', 'start-analysis-panel', 'device-panel-container'] : ['live-stream-container', 'start-analysis-panel', 'device-panel-container'],
    );
    installStartAnalysisViews(p.deps);
    expect(document.querySelectorAll('#start-analysis-panel').length).toBe(1);
    expect(document.querySelectorAll('#fs-start-panel').length).toBe(1);
    expect(document.getElementById('sa-body')!.textContent).toBe(NO_START_HINT);
  });

  it('re-renders the sidebar table on the race keys and the floating one only while shown', () => {
    const p = page(false);
    const sidebarBody = document.getElementById('sa-body')!;
    const floatBody = document.getElementById('fssa-body')!;
    p.setResult(analysis([boat('SWE 1')]));
    p.store.set('raceInfo', { gunTs: G, currentTs: G });
    expect(sidebarBody.textContent).toContain('SWE 1');
    expect(floatBody.textContent).toBe('');

    const fs = p.global.__fsStartPanel as FsStartPanel;
    fs.toggle();
    expect(document.getElementById('fs-start-panel')!.style.display).toBe('flex');
    expect(floatBody.textContent).toContain('SWE 1');
    p.setResult(null);
    p.store.set('activeRaceIndex', 1);
    expect(floatBody.textContent).toBe(NO_START_HINT);
    p.store.set('doroZudedReport', null);
    expect(p.render.mock.calls.filter(([el]) => el === floatBody).length).toBe(2);

    document.getElementById('fssa-close')!.click();
    expect(document.getElementById('fs-start-panel')!.style.display).toBe('none');
    fs.toggle();
    fs.toggle();
    expect(document.getElementById('fs-start-panel')!.style.display).toBe('none');
  });

  it('leaves the table untouched on clock ticks that change nothing it shows', () => {
    document.body.innerHTML = '<aside class="sidebar"></aside><div id="map-container"></div>';
    const store = quietStore();
    let result: StartAnalysis | null = analysis([boat('SWE 1'), boat('DEN 2', { startRank: 2 })]);
    const table = createStartTable({
      computeStartAnalysis: () => result, raceLabel: () => ({ number: 1, start: null, text: '1' }), regattaInfo: () => null,
      save: async () => 'saved' as SaveResult, setStatus() {}, alert() {}, now: () => new Date(G),
    });
    installStartAnalysisViews({ document, store, renderStartTable: table.renderStartTable, exportStartJSON: vi.fn(), global: {} });
    const body = document.getElementById('sa-body')!;
    const writes: MutationRecord[] = [];
    const watch = new MutationObserver((m) => writes.push(...m));
    watch.observe(body, { childList: true, subtree: true, characterData: true, attributes: true });
    const rows = () => [...body.querySelectorAll('tbody tr')];
    const before = rows();
    for (let k = 1; k <= 5; k++) store.set('raceInfo', { gunTs: G, currentTs: G + k * 1000 });
    expect(watch.takeRecords().concat(writes)).toEqual([]);
    expect(rows()[0]).toBe(before[0]);

    // A changed figure is shown; so is the table again after something else emptied the element.
    result = analysis([boat('SWE 1', { secondsToLine: 9 }), boat('DEN 2', { startRank: 2 })]);
    store.set('raceInfo', { gunTs: G, currentTs: G + 6000 });
    expect(rows()[0].textContent).toContain('+9.0s');
    body.innerHTML = '';
    store.set('raceInfo', { gunTs: G, currentTs: G + 7000 });
    expect(rows().length).toBe(2);
    watch.disconnect();
  });

  it.each<[string, Partial<StartBoat>, Partial<StartBoat>, string]>([
    ['rank', {}, { startRank: 3 }, '3'],
    ['sail', {}, { sail: 'SWE 11' }, 'SWE 11'],
    ['time to the line', {}, { secondsToLine: -1.5 }, '-1.5s'],
    ['no time to the line', {}, { secondsToLine: null }, '—'],
    ['distance at the gun', {}, { dtlAtGun: -0.7 }, '-0.7 m'],
    ['speed at the gun', {}, { sogAtGun: 7.25 }, '7.25'],
    ['over early', {}, { isOCS: true }, 'OCS'],
    ['cleared after', { isOCS: true }, { ocsClearedAfterSec: 12 }, 'OCS (cleared +12s)'],
    ['official status', {}, { officialStatus: 'DSQ' }, 'DSQ'],
  ])('shows a changed %s on the next clock tick', (_what, first, change, shown) => {
    document.body.innerHTML = '<aside class="sidebar"></aside><div id="map-container"></div>';
    const store = quietStore();
    let result: StartAnalysis = analysis([boat('SWE 1', first)]);
    const table = createStartTable({
      computeStartAnalysis: () => result, raceLabel: () => ({ number: 1, start: null, text: '1' }), regattaInfo: () => null,
      save: async () => 'saved' as SaveResult, setStatus() {}, alert() {}, now: () => new Date(G),
    });
    installStartAnalysisViews({ document, store, renderStartTable: table.renderStartTable, exportStartJSON: vi.fn(), global: {} });
    store.set('raceInfo', { gunTs: G, currentTs: G });
    const body = document.getElementById('sa-body')!;
    const before = body.textContent;
    // A fresh record with one figure changed, as the analysis gives on every call.
    result = analysis([{ ...result.boats[0], ...change }]);
    store.set('raceInfo', { gunTs: G, currentTs: G + 1000 });
    expect(body.textContent).not.toBe(before);
    expect(body.innerHTML).toBe(startTableHtml(result));
    expect(body.textContent).toContain(shown);
  });

  it('leaves the sidebar table while its group is folded and draws it when the group opens', async () => {
    const p = page(false);
    const panel = document.getElementById('start-analysis-panel')!;
    const group = document.createElement('div');
    group.className = 'qel-group qel-collapsed';
    panel.before(group);
    group.appendChild(panel);
    p.render.mockClear();
    p.setResult(analysis([boat('SWE 1')]));
    p.store.set('raceInfo', { gunTs: G, currentTs: G });
    p.store.set('raceInfo', { gunTs: G, currentTs: G + 1000 });
    expect(p.render).not.toHaveBeenCalled();
    group.classList.remove('qel-collapsed');
    await Promise.resolve();
    expect(document.getElementById('sa-body')!.textContent).toContain('SWE 1');
  });

  it('minimises and expands the floating panel, and both export buttons export', () => {
    const p = page(false);
    const min = document.getElementById('fssa-min')!;
    min.click();
    expect(min.textContent).toBe('▸');
    expect(document.getElementById('fssa-body')!.style.display).toBe('none');
    min.click();
    expect(min.textContent).toBe('▾');
    expect(document.getElementById('fs-start-panel')!.style.minWidth).toBe('520px');
    document.getElementById('sa-export')!.click();
    document.getElementById('fssa-export')!.click();
    expect(p.exportStartJSON).toHaveBeenCalledTimes(2);
  });

  it('builds nothing without a sidebar or a map container', () => {
    document.body.innerHTML = '<div></div>';
    const global: Record<string, unknown> = {};
    installStartAnalysisViews({ document, store: quietStore(), renderStartTable: vi.fn(), exportStartJSON: vi.fn(), global });
    expect(document.getElementById('start-analysis-panel')).toBeNull();
    expect(global.__fsStartPanel).toBeUndefined();
  });
});
