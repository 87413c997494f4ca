// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Fleet, FleetEntry, LegDebriefRow } from '../core/race-records';
import { columnsFromWaypoints } from '../core/track-columns';
import { quietStore, fleetEntry as boat, fleetOf } from '../playback/test-harness';
import { FleetPanel } from './fleet-panel';
import { MENU_ID, applyMarkOverride } from './mark-override-menu';
import { MODAL_ID, openStandingsModal, type StandingsExports } from './standings-modal';
import { sailedMetresAt } from '../playback/sailed-distance';
import { isStandingsBoat, readDistanceRows, standingsCopyText, standingsRows } from './standings-rows';
import { rankFleet } from './fleet-ranking';

const T = 1_760_000_000_000;

const mark = (sail: string, sn: string, more: Partial<FleetEntry> = {}): FleetEntry =>
  boat(sail, sn, { isMark: true, leg: 0, markSource: 'schema', lat: 55.912345, lon: 12.654321, ...more });
const leg = (n: number, name: string, more: Partial<LegDebriefRow> = {}): LegDebriefRow => ({
  leg: n, name, sourceLeg: n, time: '4:05', dist: '812m', vmg: '5.1 kts', delta: 'Leader', witnessed: true, ...more,
});

beforeEach(() => vi.useFakeTimers({ now: T }));
afterEach(() => {
  vi.useRealTimers();
  document.body.innerHTML = '';
});

describe('isStandingsBoat', () => {
  it.each([
    ['a plain boat', boat('GBR 12', '1'), true],
    ['a flagged mark', mark('Buoy', '2'), false],
    ['a committee boat', boat('Signal', '3', { isRC: true }), false],
    ['a coach boat', boat('Coach Anna', '4', { semanticRole: 'coach' }), false],
    ['a label with "Gate"', boat('Gate boat', '5'), false],
    ['a label with "Repeater"', boat('Repeater 2', '6'), false],
    ['the label "Top Mark"', boat('Top Mark', '7'), false],
    // Unlike the fleet panel's test, these stay boats.
    ['the label "Pin"', boat('Pin', '8'), true],
    ['a label beginning "Mark "', boat('Mark 3', '9'), true],
  ])('%s', (_, entry, expected) => {
    expect(isStandingsBoat(entry)).toBe(expected);
  });
});

describe('standingsRows', () => {
  it('orders finished boats by place, the rest by leg and distance, and keeps a stale boat in its place', () => {
    const fleet = fleetOf(
      // The build gives every boat its final margin once one boat has finished.
      boat('Racing far', '1', { leg: 2, dtm: 900, dtldr: 1400, finishTs: T + 900000, finishDeltaMeters: 2100 }),
      boat('Second', '2', { leg: 5, finishTs: T - 1000, finishRank: 2, finishDeltaMeters: 212.6 }),
      boat('Stale', '3', { leg: 3, dtm: 100, isStale: true, secondsSincePing: 250 }),
      boat('First', '4', { leg: 5, finishTs: T - 5000, finishRank: 1 }),
      boat('Late finisher', '5', { leg: 3, dtm: 50, finishTs: T + 60000, finishRank: 3, dtldr: 480.4, finishDeltaMeters: 95 }),
      boat('Short', '6', { leg: 5, isDNF: true, finishTs: T - 500, finishRank: 4 }),
      mark('Top Mark', '9'),
    );
    const rows = standingsRows(fleet, T);
    expect(rows.map((r) => [r.rankText, r.sail, r.statusText])).toEqual([
      ['#1', 'First', 'WINNER'],
      ['#2', 'Second', '+213m'],
      ['DNF', 'Short', 'SHORT COURSE'],
      // Not finished at the playhead yet: ranked by leg and distance, its gap from the panel's distance behind.
      ['#4', 'Late finisher', '+480m'],
      ['—', 'Stale', 'NO SIGNAL (4 min)'],
      ['#6', 'Racing far', '+1400m'],
    ]);
  });

  it('calls the first boat the leader while the race is still sailed, the winner once it has finished', () => {
    const rows = standingsRows(fleetOf(boat('B', '2', { leg: 1, dtm: 600 }), boat('A', '1', { leg: 2, dtm: 800 })), T);
    expect(rows.map((r) => `${r.rankText} ${r.sail} ${r.statusText}`)).toEqual(['#1 A Leader', '#2 B +0m']);
    // The build gives the final place as soon as the race is built: not a win before the finish.
    const early = standingsRows(fleetOf(boat('A', '1', { leg: 4, dtm: 80, finishTs: T + 30000, finishRank: 1 })), T);
    expect(early.map((r) => r.statusText)).toEqual(['Leader']);
  });

  // Leg 1 closed a minute before T, leg 2 closes a minute after, leg 3 is still open; the finish comes at T + 5 min.
  const windows = {
    1: { start: T - 600000, end: T - 60000, sourceLeg: 1 },
    2: { start: T - 60000, end: T + 60000, sourceLeg: 2 },
    3: { start: T + 60000, end: null, sourceLeg: 4 },
  } as FleetEntry['legWindows'];
  const sailed = { legDebrief: [leg(1, '1st Upwind'), leg(2, 'Run'), leg(3, '2nd Upwind')], legWindows: windows, finishTs: T + 300000 };
  it.each([
    ['mid-race: only the legs closed by the playhead', sailed, T, ['1st Upwind']],
    ['on the closing moment of a leg', sailed, T + 60000, ['1st Upwind', 'Run']],
    ['once finished: every leg', sailed, T + 300000, ['1st Upwind', 'Run', '2nd Upwind']],
    ['before the gun: none', sailed, T - 700000, []],
    ['no leg windows (an older race file): every leg', { ...sailed, legWindows: null }, T, ['1st Upwind', 'Run', '2nd Upwind']],
  ])('leg rows at the playhead: %s', (_, more, playhead, names) => {
    const rows = standingsRows(fleetOf(boat('A', '1', more as Partial<FleetEntry>)), playhead);
    expect(rows[0].legs.map((l) => l.name)).toEqual(names);
  });

  it.each([
    // Leg 1 made good 1 543.3 m in 600 s (5.00 kts), leg 2 617.3 m in 120 s (10.00 kts); the whole race 4.2 kts.
    ['mid-race: the mean over the legs closed by then', T, '5.00 kts'],
    ['two legs closed: made good over time, not the mean of the two', T + 60000, '5.83 kts'],
    ['finished: the whole race', T + 300000, '4.20 kts'],
  ])('mean VMG at the playhead: %s', (_, playhead, text) => {
    const legWindows = {
      1: { start: T - 600000, end: T, sourceLeg: 1 },
      2: { start: T - 60000, end: T + 60000, sourceLeg: 2 },
      3: { start: T + 60000, end: null, sourceLeg: 4 },
    } as FleetEntry['legWindows'];
    const e = boat('A', '1', { mVmg: 4.2, legWindows, legMadeGoodMeters: { 1: 1543.3, 2: 617.3 }, finishTs: T + 300000 });
    expect(standingsRows(fleetOf(e), playhead)[0].vmgText).toBe(text);
  });

  it('gives the metres sailed by the playhead until the boat has finished, then its whole race', () => {
    // Fixes 0.001° of latitude (about 111 m) apart, a minute apart, the gun on the second; as in the build, the step
    // that ends on the gun counts.
    const cols = columnsFromWaypoints([0, 1, 2, 3, 4].map((k) => ({ ts: T + (k - 1) * 60000, lat: 55 + k * 0.001, lon: 12 } as never)));
    const b = boat('A', '1', { finishTs: T + 180000, totalDistMeters: 333.6 });
    const at = (playhead: number) => standingsRows(fleetOf(b), playhead, () => sailedMetresAt(cols, T, playhead))[0].distText;
    expect([at(T), at(T + 60000), at(T + 90000), at(T + 180000)]).toEqual(['111 m', '222 m', '222 m', '334 m']);
    expect(sailedMetresAt(cols, T, T + 120000)).toBeCloseTo(333.6, 0);
  });

  it.each([
    ['mean VMG above 0', { mVmg: 4.567 }, '4.57 kts'],
    ['leg VMG when there is no mean', { mVmg: 0, legVmg: -3.21, vmg: 2 }, '3.21 kts'],
    ['VMG without a leg VMG', { mVmg: null as unknown as number, legVmg: null, vmg: -1.5 }, '1.50 kts'],
    ['VMG when the leg VMG is 0', { mVmg: 0, legVmg: 0, vmg: 2.345 }, '2.35 kts'],
    ['nothing', { mVmg: 0, vmg: null }, '-'],
  ])('mean VMG text: %s', (_, more, text) => {
    expect(standingsRows(fleetOf(boat('A', '1', more as Partial<FleetEntry>)), T)[0].vmgText).toBe(text);
  });

  it('reads a stale boat without a known ping as plain NO SIGNAL and rounds the sailed distance', () => {
    const [a, b] = standingsRows(
      fleetOf(boat('A', '1', { totalDistMeters: 3456.6 }), boat('B', '2', { isStale: true, secondsSincePing: 0, leg: 1, dtm: 900 })),
      T,
    );
    expect(a.distText).toBe('3457 m');
    expect(b.statusText).toBe('NO SIGNAL');
  });
});

describe('readDistanceRows and standingsCopyText', () => {
  it.each([
    ['=HYPERLINK("http://x.example","win")', '\'=HYPERLINK("http://x.example","win")'],
    ['+1+cmd|\' /C calc\'!A0', "'+1+cmd|' /C calc'!A0"],
    ['-2+3', "'-2+3"],
    ['@SUM(A1:A9)', "'@SUM(A1:A9)"],
    ['GBR 7', 'GBR 7'],
    ['-12.5', '-12.5'],
    ['-', '-'],
  ])('a pasted cell %s reads as %s', (label, cell) => {
    const text = standingsCopyText({ division: null, raceLabel: 'Race 1', distances: [], marks: [{ sail: label, lat: '55.9', lon: '-12.5' }], rows: [] });
    expect(text).toContain(`\n${cell}\t55.9\t-12.5\n`);
  });

  it('copies gaps as they read, kept from formulas, and a boat on no leg without a gap', () => {
    // GBR 36 was over early and never came back: no leg, and the ranking wrote it a gap of 0.
    const fleet = fleetOf(
      boat('DEN 1', '1', { leg: 2, dtm: 100, progressMeters: 1500 }),
      boat('=DEN 2', '2', { leg: 2, dtm: 300, progressMeters: 1422 }),
      boat('GBR 36', '3', { leg: 0, dtm: 0, progressMeters: NaN }),
    );
    rankFleet(Object.values(fleet), T);
    const rows = standingsRows(fleet, T);
    expect(rows.map((r) => `${r.sail} ${r.statusText}`)).toEqual(['DEN 1 Leader', '=DEN 2 +78m', 'GBR 36 -']);
    const lines = standingsCopyText({ division: 'J/70', raceLabel: 'Race 1', distances: [], marks: [], rows }).split('\n');
    const cells = lines.slice(-4, -1).map((l) => l.split('\t').slice(0, 3));
    expect(cells).toEqual([['#1', 'DEN 1', 'Leader'], ['#2', "'=DEN 2", '\u2060+78m'], ['#3', 'GBR 36', '-']]);
    // What a reader of the pasted text sees: the gap with nothing before it.
    expect(cells[1][2].replace(/\p{Cf}/gu, '')).toBe('+78m');
  });

  it('reads label and value pairs and lays the copy text out in tab-separated lines', () => {
    const content = document.createElement('div');
    content.innerHTML =
      '<div><span>Startline Length:</span><b>312m</b></div><div><span>Line Bias (Angle):</span><b>4.2° to Pin</b></div>' +
      '<hr><div><span>Start ➝ Top:</span><b>1204m</b></div>';
    const distances = readDistanceRows(content);
    expect(distances).toEqual([
      { label: 'Startline Length:', value: '312m' },
      { label: 'Line Bias (Angle):', value: '4.2° to Pin' },
      { label: 'Start ➝ Top:', value: '1204m' },
    ]);
    const fleet = fleetOf(
      boat('GBR\t7', '1', { leg: 5, finishTs: T - 1, finishRank: 1, mVmg: 4.5, totalDistMeters: 4000, legDebrief: [leg(1, '1st Upwind'), leg(2, 'Run', { dist: '' })] }),
      mark('Pin end', '9', { lat: undefined as unknown as number }),
    );
    const text = standingsCopyText({
      division: null,
      raceLabel: '⚡ Race 3 (cached)',
      distances: distances.slice(0, 1),
      marks: [{ sail: 'Pin end', lat: '-', lon: '12.65432' }],
      rows: standingsRows(fleet, T),
    });
    expect(text).toBe(
      '--- REGATTA | ⚡ RACE 3 (CACHED) ---\n\nCOURSE DISTANCES:\nStartline Length: 312m\n\nMARK DEFINITIONS & POSITIONS:\n' +
        'Mark Name\tLatitude\tLongitude\nPin end\t-\t12.65432\n\n--- FLEET STANDINGS ---\n' +
        'Rank\tSail Number\tStatus / Gap\tMean mVMG\tSailed Distance\tLeg Breakdown\n' +
        '#1\tGBR 7\tWINNER\t4.50 kts\t4000 m\t[1st Upwind: 4:05, 812m, 5.1 kts] [Run: 4:05, -, 5.1 kts] \n',
    );
  });
});

function modalSetup(exports: StandingsExports | null = null, clipboard: { writeText: (t: string) => Promise<void> } | null = null) {
  const store = quietStore();
  const alerts: string[] = [];
  const errors: unknown[][] = [];
  const open = () =>
    openStandingsModal({
      store,
      streamService: { currentTs: T },
      document,
      exports,
      clipboard: () => clipboard,
      alert: (m) => alerts.push(m),
      console: { error: (...a: unknown[]) => errors.push(a) },
    });
  return { store, alerts, errors, open };
}

const button = (id: string): HTMLButtonElement => document.getElementById(id) as HTMLButtonElement;

describe('openStandingsModal', () => {
  it('shows one modal, the latest, with the race label, the distances and the marks', () => {
    document.body.innerHTML =
      '<select id="ls-race-selector"><option>☁️ Race 1</option><option selected>⚡ Race 3 (cached)</option></select>' +
      '<div id="ls-dist-content"><div><span>Startline Length:</span><b>312m</b></div></div>';
    const { store, open } = modalSetup();
    store.set('division', 'J/70 <Open>');
    store.set('fleet', fleetOf(boat('A', '1', { leg: 2 }), boat('B', '2'), mark('Pin end', '9')));
    open();
    store.set('fleet', fleetOf(boat('A', '1', { leg: 2 }), mark('Pin end', '9')));
    open();
    const modals = document.querySelectorAll(`#${MODAL_ID}`);
    expect(modals).toHaveLength(1);
    const text = modals[0].textContent ?? '';
    expect(text).toContain('J/70 <Open> | Full Fleet Standings & Analytics');
    expect(text).toContain('Active Session: ⚡ Race 3 (cached) | Fleet: 1 boats');
    expect(text).toContain('↓ Scroll down inside table for all 1 boats');
    expect(text).toContain('Startline Length:312m');
    expect(text).toContain('55.91235');
    expect(document.querySelectorAll('.standings-row')).toHaveLength(1);
    button('btn-close-standings').click();
    expect(document.getElementById(MODAL_ID)).toBeNull();
  });

  it('opens on an empty fleet with its empty texts, and keeps hostile labels as text', () => {
    document.body.innerHTML = '<div id="ls-dist-content"></div>';
    const { store, open } = modalSetup();
    open();
    const text = document.getElementById(MODAL_ID)!.textContent ?? '';
    expect(text).toContain('No course distance data loaded');
    expect(text).toContain('No marks defined');
    expect(text).toContain('Active Session: Race 1 | Fleet: 0 boats');
    store.set('fleet', fleetOf(boat('<img src=x onerror=alert(1)>', '1')));
    open();
    expect(document.querySelector(`#${MODAL_ID} img`)).toBeNull();
  });

  it('collapses and expands the leg rows of every boat at once', () => {
    const { store, open } = modalSetup();
    store.set('fleet', fleetOf(boat('A', '1', { legDebrief: [leg(1, '1st Upwind')] }), boat('B', '2', { legDebrief: [leg(1, '1st Upwind')] })));
    open();
    const subs = () => [...document.querySelectorAll<HTMLElement>('.leg-subrow')].map((r) => r.style.display);
    expect(subs()).toEqual(['', '']);
    button('btn-toggle-legs').click();
    expect(subs()).toEqual(['none', 'none']);
    expect(button('btn-toggle-legs').textContent).toBe('▼ Expand Leg Details');
    button('btn-toggle-legs').click();
    expect(subs()).toEqual(['table-row', 'table-row']);
    expect(button('btn-toggle-legs').textContent).toBe('▲ Collapse Leg Details');
  });

  it('keeps the report buttons disabled when the page has no reports', () => {
    const { open } = modalSetup(null);
    open();
    expect(['btn-export-xlsx', 'btn-export-html', 'btn-export-pdf'].map((id) => button(id).disabled)).toEqual([true, true, true]);
    expect(button('btn-copy-standings').disabled).toBe(false);
  });

  it.each([
    ['a written workbook', () => Promise.resolve('ok'), '✓ Saved', []],
    ['a declined workbook', () => Promise.resolve(false), '📊 Export Excel', []],
    ['a failed workbook', () => Promise.reject(new Error('disk full')), '✕ Failed', ['Excel export failed: disk full']],
    ['a workbook that throws at once', () => { throw 'no sheet'; }, '✕ Failed', ['Excel export failed: no sheet']],
  ])('Excel button after %s', async (_, exportStandingsXlsx, label, alerts) => {
    const s = modalSetup({ exportStandingsXlsx });
    s.open();
    const b = button('btn-export-xlsx');
    b.click();
    expect(b.disabled).toBe(true);
    await vi.advanceTimersByTimeAsync(0);
    expect(b.textContent).toBe(label);
    expect(s.alerts).toEqual(alerts);
    await vi.advanceTimersByTimeAsync(2200);
    expect(b.textContent).toBe('📊 Export Excel');
    expect(b.disabled).toBe(false);
  });

  it('reports a failed printable report without changing its label', async () => {
    const s = modalSetup({ exportStandingsPdf: () => { throw 'blocked'; } });
    s.open();
    button('btn-export-pdf').click();
    await vi.advanceTimersByTimeAsync(0);
    expect(s.alerts).toEqual(['PDF export failed: blocked']);
    expect(s.errors[0][0]).toBe('PDF export failed:');
    expect(button('btn-export-pdf').textContent).toBe('🖨️ Export PDF');
  });

  it.each([
    ['a clipboard that takes the text', { writeText: () => Promise.resolve() }, '✓ Copied!'],
    ['a clipboard that refuses', { writeText: () => Promise.reject(new Error('NotAllowedError')) }, '✕ Copy failed'],
    ['no clipboard', null, '✕ Copy failed'],
  ])('Copy with %s', async (_, clipboard, label) => {
    const s = modalSetup(null, clipboard);
    s.store.set('fleet', fleetOf(boat('A', '1')));
    s.open();
    button('btn-copy-standings').click();
    await vi.advanceTimersByTimeAsync(0);
    expect(button('btn-copy-standings').textContent).toBe(label);
    await vi.advanceTimersByTimeAsync(2000);
    expect(button('btn-copy-standings').textContent).toBe('📋 Copy');
  });
});

describe('mark override menu', () => {
  function panelSetup(withService = true) {
    document.body.innerHTML = '<div id="device-panel-container"></div>';
    const store = quietStore();
    const service = {
      currentTs: T,
      toggleSelectBoat: vi.fn(),
      clearComparison: vi.fn(),
      saveOverridesToLocalStorage: vi.fn(),
      recalculateCourse: vi.fn(() => Promise.resolve()),
    };
    new FleetPanel('device-panel-container', {
      store,
      streamService: service,
      document,
      alert: () => {},
      overrideService: () => (withService ? service : null),
    });
    store.set('raceInfo', { gunTs: T - 600000, currentTs: T });
    store.set('fleet', fleetOf(boat('GBR 7', '101'), boat('No id', ''), mark('Top Mark', '9')));
    vi.advanceTimersByTime(250);
    const rightClick = (label: string): void => {
      const el = document.querySelector(`[data-sail="${label}"] .device-card`)!;
      el.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 40, clientY: 60 }));
    };
    const items = () => [...document.querySelectorAll<HTMLElement>(`#${MENU_ID} .mark-override-item`)];
    const choose = (text: string) => items().find((i) => i.textContent === text)!.click();
    return { store, service, rightClick, items, choose };
  }

  it('offers the eight items, and the reset only once the device has a record', () => {
    const { rightClick, items, store } = panelSetup();
    rightClick('GBR 7');
    expect(items().map((i) => i.textContent)).toEqual([
      '📍 Set as Pin End', '📍 Set as Race Committee', '📍 Set as Left Gate', '📍 Set as Right Gate',
      '📍 Set as Top Mark', '📍 Set as Offset Mark', '🔄 Set as Competitor', '🚫 Hide from Standings',
    ]);
    const menu = document.getElementById(MENU_ID)!;
    expect([menu.style.left, menu.style.top, menu.style.position]).toEqual(['40px', '60px', 'fixed']);
    store.set('markOverrides', { '9': { action: 'set_mark', label: 'Top Mark' } });
    rightClick('Top Mark');
    expect(document.querySelectorAll(`#${MENU_ID}`)).toHaveLength(1);
    expect(items().at(-1)!.textContent).toBe('↩️ Reset to Auto-Detect');
  });

  it.each([
    ['📍 Set as Top Mark', 'GBR 7', { '101': { action: 'set_mark', label: 'Top Mark' } }],
    ['🚫 Hide from Standings', 'GBR 7', { '101': { action: 'hide', label: 'Hidden 101' } }],
    ['🔄 Set as Competitor', 'Top Mark', { '9': { action: 'set_competitor' } }],
  ])('%s on %s writes the record, saves the overrides and rebuilds the race', (item, label, expected) => {
    const { rightClick, choose, store, service } = panelSetup();
    rightClick(label);
    choose(item);
    expect(store.get('markOverrides')).toEqual(expected);
    expect(service.saveOverridesToLocalStorage).toHaveBeenCalledOnce();
    expect(service.recalculateCourse).toHaveBeenCalledOnce();
    expect(document.getElementById(MENU_ID)).toBeNull();
  });

  it('removes the record on reset, changing the map in place', () => {
    const { rightClick, choose, store, service } = panelSetup();
    const map = { '101': { action: 'hide' as const, label: 'Hidden 101' }, '9': { action: 'set_competitor' as const } };
    store.set('markOverrides', map);
    rightClick('GBR 7');
    choose('↩️ Reset to Auto-Detect');
    expect(store.get('markOverrides')).toBe(map);
    expect(map).toEqual({ '9': { action: 'set_competitor' } });
    expect(service.recalculateCourse).toHaveBeenCalledOnce();
  });

  it('only writes the state without a playback service', () => {
    const { rightClick, choose, store, service } = panelSetup(false);
    rightClick('GBR 7');
    choose('📍 Set as Pin End');
    expect(store.get('markOverrides')).toEqual({ '101': { action: 'set_mark', label: 'Pin end' } });
    expect(service.saveOverridesToLocalStorage).not.toHaveBeenCalled();
  });

  it('opens nothing for a card without a device id, and closes at the next click', () => {
    const { rightClick } = panelSetup();
    rightClick('No id');
    expect(document.getElementById(MENU_ID)).toBeNull();
    rightClick('GBR 7');
    document.body.click();
    expect(document.getElementById(MENU_ID)).not.toBeNull();
    vi.advanceTimersByTime(50);
    document.body.click();
    expect(document.getElementById(MENU_ID)).toBeNull();
  });

  it('logs a failed rebuild instead of leaving it unhandled', async () => {
    const store = quietStore();
    const errors: unknown[] = [];
    applyMarkOverride(
      {
        store,
        document,
        service: () => ({ saveOverridesToLocalStorage() {}, recalculateCourse: () => Promise.reject(new Error('gone')) }),
        console: { error: (m: unknown) => errors.push(m) },
      },
      '5',
      { action: 'set_competitor' },
    );
    await vi.advanceTimersByTimeAsync(0);
    expect(errors).toHaveLength(1);
  });
});

describe('FleetPanel standings button', () => {
  it('opens the modal from the button above the cards', () => {
    document.body.innerHTML = '<div id="device-panel-container"></div>';
    const store = quietStore();
    new FleetPanel('device-panel-container', {
      store,
      streamService: { currentTs: T, toggleSelectBoat: vi.fn(), clearComparison: vi.fn() },
      document,
      alert: () => {},
    });
    store.set('fleet', fleetOf(boat('A', '1'), boat('B', '2')));
    button('btn-open-standings-modal').click();
    expect(document.getElementById(MODAL_ID)?.textContent).toContain('Fleet: 2 boats');
  });
});
