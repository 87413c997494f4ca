// @vitest-environment happy-dom
// The standings snapshot (order, rows, marks, distances), the text readers, the report name, the workbook read back
// with SheetJS, the web page's banner and escaping, and the three exports' routes in a browser and in the host.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import * as XLSX from '@e965/xlsx';
import { loadEngineNode } from '../engine/load-node';
import { isMarkEntry, rankFleet } from '../panels/fleet-ranking';
import { openStandingsModal } from '../panels/standings-modal';
import { loadRace } from '../playback/race-build';
import { beatRaceTelemetry, harness, quietStore } from '../playback/test-harness';
import type { FleetEntry } from '../core/race-records';
import {
  buildSnapshotFrom,
  createStandingsExports,
  NO_FLEET_ALERT,
  orderedLegNames,
  POPUP_BLOCKED_ALERT,
  printInFrame,
  readLegDelta,
  readMinSec,
  readNumber,
  renderSnapshotHtml,
  reportBaseName,
  workbookBytes,
  type StandingsSource,
  type StandingsDeps,
} from './standings';

const T = Date.UTC(2026, 6, 18, 12, 0, 0);

const entry = (sail: string, more: Partial<FleetEntry> = {}): FleetEntry =>
  ({ sail, sn: sail, lat: 55.8, lon: 12.5, isMark: false, isRC: false, semanticRole: 'competitor', leg: 1, dtm: 500,
    isDNF: false, isStale: false, secondsSincePing: null, mVmg: 4.123, vmg: 3, legVmg: 2, totalDistMeters: 1234.4,
    legDebrief: null, markSource: null, ...more }) as unknown as FleetEntry;

const source = (fleet: FleetEntry[], more: Partial<StandingsSource> = {}): StandingsSource => ({
  fleet: Object.fromEntries(fleet.map((e) => [e.sail, e])),
  trackQuality: {},
  regattaInfo: { eventName: 'Spring Cup 2026', class: 'J/70', venue: 'Aarhus' },
  eventName: null,
  division: 'Open',
  activeRaceIndex: 2,
  playhead: T,
  raceLabel: '⚡ Race 3 (cached)',
  distanceRows: [['Startline Length:', '312m'], ['Line Bias:', '4.2° to Pin']],
  ...more,
});

const legRow = (name: string, time: string, dist: string, vmg: string, delta: string) =>
  ({ leg: 1, name, sourceLeg: 1, time, dist, vmg, delta, witnessed: true });

describe('reading the panels\' texts', () => {
  it('reads numbers, m:ss times and leg gaps', () => {
    const numbers: [unknown, number | null][] = [['312m', 312], ['4.2° to Pin', 4.2], ['-', null], ['.', null], ['', null],
      [7.5, 7.5], [NaN, null], [null, null], ['1.2.3', null]];
    for (const [v, want] of numbers) expect(readNumber(v), String(v)).toBe(want);
    const times: [unknown, number | null][] = [['12:05', 725], ['-', null], ['', null], ['1:2:3', null], ['a:05', null], [':05', null]];
    for (const [v, want] of times) expect(readMinSec(v), String(v)).toBe(want);
    const deltas: [string, number | null, number | null][] = [['+1,234 m (+2:05)', 1234, 125], ['Leader', 0, 0],
      ['leader', 0, 0], ['-', null, null], ['', null, null], ['+85m', 85, null]];
    for (const [v, m, s] of deltas) expect(readLegDelta(v), v).toEqual({ gapM: m, gapS: s });
  });
});

describe('buildSnapshotFrom', () => {
  it('leaves out marks, committee boats, coaches and mark-like labels', () => {
    const snap = buildSnapshotFrom(source([
      entry('DEN 1'), entry('RC', { isRC: true }), entry('Top Mark', { isMark: true }), entry('Coach', { semanticRole: 'coach' }),
      entry('Mark 3'), entry('Gate boat'), entry('Pin'), entry('Repeater 2'), entry('DEN 2'),
    ]));
    expect(snap.boats.map((b) => b.sail)).toEqual(['DEN 1', 'DEN 2']);
    expect(snap.marks.map((m) => [m.name, m.source])).toEqual([['RC', 'GPS'], ['Top Mark', 'Mark']]);
  });

  it('orders by leg and distance before the finish and by finishing place after it', () => {
    const fleet = [
      entry('A', { leg: 3, dtm: 100, finishTs: T + 60000, finishRank: 2 }),
      entry('B', { leg: 3, dtm: 50, finishTs: T + 30000, finishRank: 1 }),
      entry('C', { leg: 4, dtm: 900 }),
      entry('D', { leg: 3, dtm: 20, isStale: true }),
    ];
    expect(buildSnapshotFrom(source(fleet, { playhead: T })).boats.map((b) => b.sail)).toEqual(['C', 'D', 'B', 'A']);
    expect(buildSnapshotFrom(source(fleet, { playhead: T + 60000 })).boats.map((b) => b.sail)).toEqual(['B', 'A', 'C', 'D']);
    // No playhead: nobody has finished.
    expect(buildSnapshotFrom(source(fleet, { playhead: null })).boats.map((b) => b.sail)).toEqual(['C', 'D', 'B', 'A']);
  });

  it('builds the rows: winner, stale, short course, gaps, mean VMG and coverage fallback', () => {
    const snap = buildSnapshotFrom(source([
      entry('A', { leg: 5, dtm: 1, finishTs: T - 60000, finishRank: 1, finishDeltaMeters: 99 as never }),
      entry('B', { leg: 3, isStale: true, secondsSincePing: 610, mVmg: 0, vmg: -3.456, legVmg: 0 }),
      entry('C', { leg: 5, dtm: 900, isDNF: true, finishTs: T - 1000, finishRank: 2, finishDeltaMeters: '1,234.6' as never, finishDeltaSeconds: 65.4,
        coveragePct: 88, mVmg: 0, vmg: null }),
      entry('D', { leg: 2, mVmg: 0, vmg: 1, legVmg: -2.345 }),
    ], { trackQuality: { A: 97, B: 79, C: 10 } }));
    const [a, c, b, d] = snap.boats;
    expect(a).toMatchObject({ rank: 1, isWinner: true, gapM: 0, mVmg: 4.12, distance: 1234.4, coverage: 97 });
    expect(b).toMatchObject({ rank: 3, isStale: true, isWinner: false, minsSincePing: 10, mVmg: 3.46, coverage: 79, gapM: null });
    expect(c).toMatchObject({ isDNF: true, gapM: 1235, gapS: 65, mVmg: null, coverage: 88 });
    expect(d).toMatchObject({ mVmg: 2.35, coverage: null });
    expect(snap.info).toEqual({ event: 'Spring Cup 2026', cls: 'J/70', venue: 'Aarhus', race: '⚡ Race 3 (cached)' });
    expect(snap.distances).toEqual([{ label: 'Startline Length', raw: '312m', value: 312 }, { label: 'Line Bias', raw: '4.2° to Pin', value: 4.2 }]);
  });

  it('keeps both legs of a lap that repeats a leg name, and orders the standard names first', () => {
    const snap = buildSnapshotFrom(source([
      entry('A', { legDebrief: [legRow('Reach', '3:00', '500m', '5.0 kts', 'Leader'), legRow('1st Upwind', '9:10', '1200m', '4.1 kts', '+1,234 m (+2:05)'),
        legRow('1st Upwind', '9:40', '1250m', '4.0 kts', '-')] as never }),
      entry('B', { legDebrief: [legRow('Run to Gate', '-', '-', '-', '-')] as never }),
    ]));
    expect(Object.keys(snap.boats[0].legs)).toEqual(['Reach', '1st Upwind', '1st Upwind (2)']);
    expect(snap.boats[0].legs['1st Upwind']).toEqual({ time: '9:10', seconds: 550, dist: 1200, vmg: 4.1, gapM: 1234, gapS: 125 });
    expect(snap.boats[1].legs['Run to Gate']).toEqual({ time: null, seconds: null, dist: null, vmg: null, gapM: null, gapS: null });
    expect(orderedLegNames(snap.boats)).toEqual(['1st Upwind', 'Run to Gate', 'Reach', '1st Upwind (2)']);
  });

  it('falls back for the event, class and race label', () => {
    const snap = buildSnapshotFrom(source([], { regattaInfo: undefined, eventName: '', division: null, raceLabel: null }));
    expect(snap.info).toEqual({ event: 'DoroZuded event', cls: '', venue: '', race: 'Race 3' });
  });
});

describe('reportBaseName', () => {
  it('strips every part to letters and digits and stamps the local time', () => {
    const at = new Date(2026, 6, 18, 14, 5, 9);
    expect(reportBaseName(source([]), at)).toBe('Selvane_SpringCup2026_J70_Race3cached_2026-07-18_140509_standings');
    expect(reportBaseName(source([], { regattaInfo: { eventName: '—' }, division: '', raceLabel: '⚡' }), at))
      .toBe('Selvane_Event_Class_Race_2026-07-18_140509_standings');
  });
});

describe('workbookBytes', () => {
  it('writes the four sheets with numbers as numbers and empty cells where a boat lacks a figure', () => {
    const snap = buildSnapshotFrom(source([
      entry('A', { leg: 5, finishTs: T - 1000, finishRank: 1, legDebrief: [legRow('1st Upwind', '9:10', '1200m', '4.1 kts', 'Leader')] as never,
        coveragePct: 97, longestGapSec: 42 }),
      entry('B', { leg: 3, isStale: true, secondsSincePing: 120, legDebrief: [legRow('Run to Gate', '4:00', '700m', '5.5 kts', '+12 m')] as never }),
      entry('C', { leg: 2, isDNF: true }),
    ]));
    snap.marks.push({ name: 'Top Mark', lat: 55.9, lon: 12.6, role: 'top', source: 'Manual' });
    const wb = XLSX.read(workbookBytes(snap), { type: 'array' });
    expect(wb.SheetNames).toEqual(['Standings', 'Legs', 'Legs (wide)', 'Course']);
    const rows = (name: string) => XLSX.utils.sheet_to_json<unknown[]>(wb.Sheets[name], { header: 1, defval: null });
    expect(rows('Standings')).toEqual([
      ['Rank', 'Sail Number', 'Status', "Behind at winner's finish (m)", 'Finished after winner (s)', 'Mean mVMG (kts)', 'Sailed distance (m)', 'Track data (%)', 'Longest gap (s)'],
      [1, 'A', 'Winner', 0, null, 4.12, 1234.4, 97, 42],
      [null, 'B', 'No signal (2 min)', null, null, 4.12, 1234.4, null, null],
      ['DNF', 'C', 'Short course', null, null, 4.12, 1234.4, null, null],
    ]);
    expect(rows('Legs').slice(1, 3)).toEqual([
      [1, 'A', '1st Upwind', '9:10', 550, 1200, 4.1, 0, 0],
      [1, 'A', 'Run to Gate', null, null, null, null, null, null],
    ]);
    expect(rows('Legs')[3]).toEqual([2, 'B', '1st Upwind', null, null, null, null, null, null]);
    expect(rows('Legs (wide)')[0]).toEqual(['Rank', 'Sail Number', '1st Upwind time', '1st Upwind dist (m)', '1st Upwind VMG',
      'Run to Gate time', 'Run to Gate dist (m)', 'Run to Gate VMG']);
    const course = rows('Course');
    expect(course.slice(0, 6).map((r) => r.slice(0, 2))).toEqual([
      ['Spring Cup 2026 — ⚡ Race 3 (cached)', null], [null, null], ['Course distances', null], ['Startline Length', 312],
      ['Line Bias', 4.2], [null, null],
    ]);
    expect(course.slice(6)).toEqual([
      ['Mark definitions & positions', null, null, null, null],
      ['Mark name', 'Latitude', 'Longitude', 'Role', 'Source'],
      ['Top Mark', 55.9, 12.6, 'top', 'Manual'],
    ]);
  });
});

describe('renderSnapshotHtml', () => {
  const now = new Date(2026, 6, 18, 14, 5, 9);
  const cov = (figures: (number | null)[]) =>
    renderSnapshotHtml(buildSnapshotFrom(source(figures.map((c, i) => entry(`B${i}`, { coveragePct: c, dtm: i }))) ), 't', now)!;

  it('shows the coverage banner when the upper median is below 95 or a boat is below 80', () => {
    const one = cov([100, 97, 96, 79]);
    expect(one).toContain('<b>97%</b> of its track as real GPS, and 1 of 4 boats are below 80%.');
    expect(cov([100, 94, 99])).not.toContain('class="cov"');
    expect(cov([90, 94, null])).toContain('<b>94%</b> of its track as real GPS.\n');
    expect(cov([null, null])).not.toContain('class="cov"');
    expect(one).toContain('79% track data</span>');
    expect(one).toContain('class="meta warn"');
  });

  it('escapes data, and gives null without boats', () => {
    const html = renderSnapshotHtml(buildSnapshotFrom(source([
      entry('<img src=x onerror=alert(1)>', { finishTs: T - 5000, finishRank: 1,
        legDebrief: [legRow('"Leg" & <b>', '1:00', '10m', '1.0 kts', '+1,500 m (+1:05)')] as never }),
      entry('B', { dtm: 900, finishTs: T - 1000, finishRank: 2, finishDeltaMeters: 1500 }),
    ], { regattaInfo: { eventName: 'A & B <Cup>' } })), '<title>', now)!;
    expect(html).not.toContain('<img');
    expect(html).toContain('&lt;img src=x onerror=alert(1)&gt;');
    expect(html).toContain('<title>&lt;title&gt;</title>');
    expect(html).toContain('<h1>A &amp; B &lt;Cup&gt; — ⚡ Race 3 (cached)</h1>');
    expect(html).toContain('&quot;Leg&quot; &amp; &lt;b&gt;');
    expect(html).toContain('+1,500 m (+1:05)');
    expect(html).toContain('18/07/2026, 14:05:09');
    expect(html).toContain('<span class="rank win">#1</span>');
    expect(html).toContain('<span class="stat">+1,500 m</span>');
    expect(renderSnapshotHtml(buildSnapshotFrom(source([entry('RC', { isRC: true })])), 't', now)).toBeNull();
  });
});

describe('the standings exports', () => {
  let deps: StandingsDeps;
  let saved: Map<string, Uint8Array>;
  let downloads: { blob: Blob; name: string }[];
  let alerts: string[];
  let timers: { fn: () => void; ms: number }[];
  let printed: string[];
  let win: { written: string[]; closed: boolean; focused: boolean; printed: boolean } | null;

  function setup(o: { inHost?: boolean; fleet?: FleetEntry[]; savePath?: string | null; popup?: boolean } = {}) {
    document.body.innerHTML =
      '<select id="ls-race-selector"><option>Race 1</option><option selected>⚡ Race 2 (cached)</option></select>' +
      '<div id="ls-dist-content"><div><span>Startline Length:</span><b>312m</b></div><hr><div><span>Top ➝ Pin:</span><b>900m</b></div></div>';
    const store = quietStore();
    store.set('fleet', Object.fromEntries((o.fleet ?? [entry('DEN 1'), entry('DEN 2', { dtm: 900 })]).map((e) => [e.sail, e])));
    store.set('regattaInfo', { eventName: 'Cup', class: 'J/70' } as never);
    saved = new Map();
    downloads = [];
    alerts = [];
    timers = [];
    printed = [];
    win = o.popup === false ? null : { written: [], closed: false, focused: false, printed: false };
    deps = {
      store,
      document,
      playhead: () => null,
      inHost: () => o.inHost ?? false,
      pickSavePath: async (name) => (o.savePath === undefined ? `/home/me/${name}` : o.savePath),
      writeFile: async (p, b) => void saved.set(p, b),
      download: (blob, name) => void downloads.push({ blob, name }),
      openWindow: () =>
        win && {
          document: { write: (h: string) => void win!.written.push(h), close: () => void (win!.closed = true) },
          focus: () => void (win!.focused = true),
          print: () => void (win!.printed = true),
        },
      printInPage: (html) => void printed.push(html),
      alert: (m) => void alerts.push(m),
      setTimeout: (fn, ms) => void timers.push({ fn, ms }),
      now: () => new Date(2026, 6, 18, 14, 5, 9),
    };
    return { ex: createStandingsExports(deps), store };
  }
  const BASE = 'Selvane_Cup_J70_Race2cached_2026-07-18_140509_standings';

  beforeEach(() => vi.spyOn(console, 'log').mockImplementation(() => {}));
  afterEach(() => vi.restoreAllMocks());

  it('reads the race label and the distance rows from the live panel', () => {
    const { ex } = setup();
    const snap = ex.buildStandingsSnapshot();
    expect(snap.info.race).toBe('⚡ Race 2 (cached)');
    expect(snap.distances.map((d) => [d.label, d.value])).toEqual([['Startline Length', 312], ['Top ➝ Pin', 900]]);
  });

  it('alerts for a fleet of only marks and committee boats, in every export', async () => {
    const { ex } = setup({ fleet: [entry('RC', { isRC: true }), entry('Pin end', { isMark: true })] });
    // A declined report says so to its button, which then shows no "saved" label.
    expect([await ex.exportStandingsXlsx(), await ex.exportStandingsHtml(), await ex.exportStandingsPdf()]).toEqual([false, false, false]);
    expect(alerts).toEqual([NO_FLEET_ALERT, NO_FLEET_ALERT, NO_FLEET_ALERT]);
    expect(downloads.length + saved.size + timers.length).toBe(0);
  });

  it('downloads the workbook and the page in a browser and says so', async () => {
    const { ex, store } = setup();
    await ex.exportStandingsXlsx();
    expect(store.get('loadingMessage')).toBe(`📊 Standings exported → ${BASE}.xlsx`);
    await ex.exportStandingsHtml();
    expect(store.get('loadingMessage')).toBe(`🌐 Report exported → ${BASE}.html`);
    expect(downloads.map((d) => [d.name, d.blob.type])).toEqual([
      [`${BASE}.xlsx`, 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet'],
      [`${BASE}.html`, 'text/html;charset=utf-8'],
    ]);
    expect(await downloads[1].blob.text()).toContain(`<title>${BASE}</title>`);
  });

  it('saves through the host save picker inside the host, and a cancelled save writes and says nothing', async () => {
    const { ex, store } = setup({ inHost: true });
    expect([await ex.exportStandingsXlsx(), await ex.exportStandingsHtml()]).toEqual([true, true]);
    expect([...saved.keys()]).toEqual([`/home/me/${BASE}.xlsx`, `/home/me/${BASE}.html`]);
    expect(XLSX.read(saved.get(`/home/me/${BASE}.xlsx`)!, { type: 'array' }).SheetNames).toContain('Legs (wide)');
    expect(downloads).toEqual([]);

    const cancelled = setup({ inHost: true, savePath: null });
    expect(await cancelled.ex.exportStandingsHtml()).toBe(false);
    expect(saved.size + downloads.length + alerts.length).toBe(0);
    expect(cancelled.store.get('loadingMessage') ?? null).toBeNull();
    void store;
  });

  it('lets a failed host write reach the caller', async () => {
    const { ex } = setup({ inHost: true });
    deps.writeFile = async () => {
      throw 'Permission denied (os error 13)';
    };
    await expect(ex.exportStandingsXlsx()).rejects.toBe('Permission denied (os error 13)');
  });

  it('prints the page from a new window after 350 ms, alerts when pop-ups are blocked, and prints in the page inside the host', async () => {
    const { ex } = setup();
    await ex.exportStandingsPdf();
    expect(win!.written[0]).toContain(`<title>${BASE}</title>`);
    expect([win!.closed, win!.focused, win!.printed]).toEqual([true, true, false]);
    expect(timers.map((t) => t.ms)).toEqual([350]);
    timers[0].fn();
    expect(win!.printed).toBe(true);

    const blocked = setup({ popup: false });
    await blocked.ex.exportStandingsPdf();
    expect(alerts).toEqual([POPUP_BLOCKED_ALERT]);

    const host = setup({ inHost: true });
    await host.ex.exportStandingsPdf();
    expect(printed).toHaveLength(1);
    expect(printed[0]).toContain('Full fleet standings');
    expect(alerts).toEqual([]);
  });
});

describe('printInFrame', () => {
  it('prints the report from a hidden frame of the page once it has loaded, and replaces an earlier one', () => {
    const later: { fn: () => void; ms: number }[] = [];
    const run = (fn: () => void, ms: number) => void later.push({ fn, ms });
    printInFrame('<p>one</p>', document, run as never);
    printInFrame('<p>two</p>', document, run as never);
    const frames = document.querySelectorAll<HTMLIFrameElement>('#standings-print-frame');
    expect(frames).toHaveLength(1);
    const frame = frames[0];
    expect(frame.srcdoc).toBe('<p>two</p>');
    const print = vi.fn();
    Object.defineProperty(frame, 'contentWindow', { value: { focus() {}, print } });
    frame.dispatchEvent(new Event('load'));
    expect(later.map((l) => l.ms)).toEqual([350]);
    later[0].fn();
    expect(print).toHaveBeenCalledTimes(1);
    later[1].fn();
    expect(document.getElementById('standings-print-frame')).toBeNull();
  });
});

describe('the standings files of a race paused before its first finish', () => {
  const GUN = Date.UTC(2026, 5, 1, 12, 0, 0);

  it('say what the standings modal beside them says, at the playhead', async () => {
    await loadEngineNode();
    vi.spyOn(console, 'log').mockImplementation(() => {});
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const h = harness({ loadRace, telemetry: beatRaceTelemetry(GUN) });
    await h.service.loadAndStart('ev-sound', 'J/70');
    // Every boat has rounded the top mark; none has finished.
    h.service.seek(GUN + 400000);
    h.service.stop();
    const fleet = h.store.get('fleet');
    const boats = Object.values(fleet).filter((e) => !isMarkEntry(e));
    // The build already knows every finish; at this moment nobody has finished.
    expect(boats.every((e) => typeof e.finishTs === 'number' && e.finishTs > h.service.currentTs)).toBe(true);
    expect(boats.some((e) => typeof e.finishDeltaMeters === 'number' && e.finishDeltaMeters > 0)).toBe(true);
    // What the fleet panel does on every render.
    rankFleet(boats, h.service.currentTs);

    document.body.innerHTML = '';
    const modal = openStandingsModal({
      store: h.store, streamService: h.service, document, exports: null, clipboard: () => null, alert: () => {},
    });
    const shown = [...modal.querySelectorAll('tr.standings-row')].map((tr) => [...tr.children].map((td) => td.textContent));
    expect(shown.length).toBe(5);
    expect(shown[0][2]).toBe('Leader');

    const files: { blob: Blob; name: string }[] = [];
    const ex = createStandingsExports({
      store: h.store, document, playhead: () => h.service.currentTs, boatTracks: () => h.service.boatTracks, inHost: () => false,
      pickSavePath: async () => null, writeFile: async () => {}, download: (blob, name) => void files.push({ blob, name }),
      openWindow: () => null, printInPage: () => {}, alert: () => {}, setTimeout: () => 0, now: () => new Date(2026, 5, 1, 12, 6, 40),
    });
    await ex.exportStandingsXlsx();
    await ex.exportStandingsHtml();
    const wb = XLSX.read(new Uint8Array(await files[0].blob.arrayBuffer()), { type: 'array' });
    const sheet = XLSX.utils.sheet_to_json<unknown[]>(wb.Sheets.Standings, { header: 1, defval: null });
    expect(sheet[0].slice(3, 5)).toEqual(['Gap to leader (m)', 'Finished after winner (s)']);
    // Rank, sail, status or gap in metres, mean VMG and metres sailed: the modal's, row for row.
    const fromModal = shown.map(([rank, sail, status, vmg, dist], i) => [
      Number(rank!.slice(1)), sail, i === 0 ? 'Leader' : '', i === 0 ? 0 : Number(status!.replace(/[+m]/g, '')), null,
      vmg === '-' ? null : Number(vmg!.replace(' kts', '')), Number(dist!.replace(' m', '')),
    ]);
    expect(sheet.slice(1).map((r) => r.slice(0, 7))).toEqual(fromModal);
    const legs = XLSX.utils.sheet_to_json<unknown[]>(wb.Sheets.Legs, { header: 1, defval: null }).slice(1);
    const modalLegs = [...modal.querySelectorAll('tr.standings-row + tr tbody tr')].map((tr) => tr.children[0].textContent);
    expect(legs.filter((r) => r[3] !== null).map((r) => r[2])).toEqual(modalLegs);

    const page = await files[1].blob.text();
    expect(page).not.toContain('WINNER');
    expect([...page.matchAll(/<span class="stat[^"]*">([^<]*)<\/span>/g)].map((m) => m[1]))
      .toEqual(shown.map(([, , status]) => status!.replace(/^\+(\d+)m$/, '+$1 m')));
    expect(page).toContain('how far it was behind the leader at that moment');
  });
});
