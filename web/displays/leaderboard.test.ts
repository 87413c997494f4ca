// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { FleetPanel, FLEET_RENDER_INTERVAL_MS } from '../panels/fleet-panel';
import { MemoryStorage, T0, fixes, fleetEntry, fleetOf, harness, quietStore, showRace, tableOf, track } from '../playback/test-harness';
import type { FleetEntry } from '../core/race-records';
import type { DerivedWind, LocalWind, SettledCourse } from '../core/wind-records';
import {
  installFullscreenLeaderboard,
  leaderboardHtml,
  MODE_KEY,
  NO_SPOTLIGHT_TEXT,
  POS_KEY,
  trackLookup,
  type FsLeaderboard,
  type LeaderboardInput,
} from './leaderboard';

const GUN = 1_760_000_000_000;

const boat = (sail: string, rank: number | undefined, more: Partial<FleetEntry> = {}): FleetEntry =>
  fleetEntry(sail, `d${sail}`, { sog: 6.04, dtlLine: 3, dtl: 3, vmc: 5.25, legVmg: 4.111, rank, ...more });

const wind = (twd = 200): DerivedWind =>
  ({ ok: true, twd, tacks: 0, gybes: 0, series: [{ tSec: 0, twdTacks: twd, twsKn: 10, twsTrusted: true }, { tSec: 600, twdTacks: twd, twsKn: 10, twsTrusted: true }] }) as DerivedWind;

function input(more: Partial<LeaderboardInput> = {}): LeaderboardInput {
  return {
    fleet: {}, selectedBoats: [], raceInfo: { gunTs: GUN, currentTs: GUN + 300_000 }, derivedWind: null, trackQuality: undefined,
    serviceTs: GUN + 300_000, mode: 'top', localWindAt: () => null, courseSettled: () => null, trackBySail: () => undefined,
    formatInt: (n) => n.toLocaleString('en-US'), ...more,
  };
}

/** Header texts and rows of cells, with each cell's text, inner colour and title. */
function table(html: string) {
  const div = document.createElement('div');
  div.innerHTML = html;
  const head = [...div.querySelectorAll('th')].map((t) => t.textContent);
  const rows = [...div.querySelectorAll('tbody tr')].map((r) =>
    [...r.querySelectorAll('td')].map((c) => {
      const inner = c.querySelector('span');
      return { text: c.textContent ?? '', colour: inner?.style.color ?? '', title: inner?.getAttribute('title') ?? '' };
    }),
  );
  return { head, rows, text: div.textContent, sails: rows.map((r) => r[1].text) };
}
const COL = { rank: 0, sail: 1, sog: 2, cog: 3, twd: 4, twa: 5, dist: 6, gap: 7, vmc: 8, vmg: 9, data: 10 };

describe('leaderboardHtml rows', () => {
  it('shows the ten best ranked competitors; unranked, marks, committee and coach boats stay out', () => {
    const ranked = Array.from({ length: 12 }, (_, i) => boat(`B${i + 1}`, 12 - i));
    const fleet = fleetOf(...ranked, boat('NR', undefined), boat('M', 1, { isMark: true }), boat('RC', 1, { isRC: true }),
      boat('C', 1, { semanticRole: 'coach' }), boat('', 1));
    const t = table(leaderboardHtml(input({ fleet })));
    expect(t.sails).toEqual(['B12', 'B11', 'B10', 'B9', 'B8', 'B7', 'B6', 'B5', 'B4', 'B3']);
    expect(t.rows[0][COL.rank].text).toBe('1');
  });

  it('names a boat as text, the whole name in its tooltip, however long or odd it is', () => {
    const odd = 'Bo\'s <"Fast"> & Co <img src=x onerror=alert(1)>';
    const div = document.createElement('div');
    div.innerHTML = leaderboardHtml(input({ fleet: fleetOf(boat(odd, 1)) }));
    const name = div.querySelector('tbody td:nth-child(2) b')!;
    expect(name.textContent).toBe(odd);
    expect(name.getAttribute('title')).toBe(odd);
    expect(div.querySelector('img')).toBeNull();
  });

  it('spotlights by sail or device id, in rank order, and tells an empty selection', () => {
    const fleet = fleetOf(boat('A', 3), boat('B', 1), boat('C', 2));
    expect(table(leaderboardHtml(input({ fleet, mode: 'spotlight', selectedBoats: ['A', 'dC'] }))).sails).toEqual(['C', 'A']);
    expect(leaderboardHtml(input({ fleet, mode: 'spotlight', selectedBoats: [] }))).toContain(NO_SPOTLIGHT_TEXT);
    const unranked = table(leaderboardHtml(input({ fleet: fleetOf(boat('X', undefined), boat('Y', 1)) })));
    expect(unranked.sails).toEqual(['Y', 'X']);
    expect(unranked.rows[1][COL.rank].text).toBe('–');
  });

  it.each([
    // progress of the rows, rank-1 leg/dtm fallback, expected gap texts
    ['progress over every competitor', [1000, 900, 1234.4 - 2000], ['Leader', '+100 m', '+1,766 m']],
    ['distance to the mark on the leader leg', [NaN, NaN, NaN], ['Leader', '+200 m', '—']],
  ])('gap to the leader from %s', (_, progress, gaps) => {
    const fleet = fleetOf(
      boat('A', 1, { progressMeters: progress[0], dtm: 300 }),
      boat('B', 2, { progressMeters: progress[1], dtm: 500 }),
      boat('C', 3, { progressMeters: progress[2], leg: 2, dtm: 100 }),
    );
    expect(table(leaderboardHtml(input({ fleet }))).rows.map((r) => r[COL.gap].text)).toEqual(gaps);
  });

  it('counts the leader among boats not shown', () => {
    const fleet = fleetOf(boat('A', 1, { progressMeters: 500 }), boat('B', 2, { progressMeters: 800 }));
    const t = table(leaderboardHtml(input({ fleet, mode: 'spotlight', selectedBoats: ['A'] })));
    expect(t.rows[0][COL.gap].text).toBe('+300 m');
  });

  it('before the gun reads the line distance and leaves the wind blank', () => {
    const fleet = fleetOf(boat('A', 1, { dtlLine: -12.4 }));
    const localWindAt = vi.fn(() => null);
    const t = table(leaderboardHtml(input({ fleet, derivedWind: wind(), localWindAt, serviceTs: GUN - 30_000 })));
    expect(t.head[COL.dist]).toBe('DTL');
    expect(t.rows[0][COL.dist]).toMatchObject({ text: '-12', colour: '#f87171' });
    expect(t.rows[0][COL.twd].text).toBe('—');
    expect(t.rows[0][COL.twa].text).toBe('—');
    expect(localWindAt).not.toHaveBeenCalled();
  });

  it.each([
    [90, '~500', '90%', '#fbbf24'],
    [79.5, '~500', '79.5%', '#f87171'],
    [95, '500', '95%', '#4ade80'],
    [null, '500', '—', '#64748b'],
  ])('coverage %s shows the mark distance as %s and the data as %s', (cov, dtm, data, colour) => {
    const fleet = fleetOf(boat('A', 1, { coveragePct: cov }));
    const t = table(leaderboardHtml(input({ fleet })));
    expect(t.head[COL.dist]).toBe('DTM');
    expect(t.rows[0][COL.dist].text).toBe(dtm);
    if (dtm.startsWith('~')) expect(t.rows[0][COL.dist].title).toBe(`Approximate — ${cov}% of this boat's track is real GPS; the rest was never received over the mesh network.`);
    const cell = document.createElement('div');
    cell.innerHTML = leaderboardHtml(input({ fleet }));
    const td = cell.querySelectorAll('tbody td')[COL.data] as HTMLElement;
    expect(td.textContent).toBe(data);
    expect(td.getAttribute('style')).toContain(`color:${colour}`);
  });

  it('takes the coverage from track quality by device id when the entry has none', () => {
    const t = table(leaderboardHtml(input({ fleet: fleetOf(boat('A', 1)), trackQuality: { A: 40, dA: 85 } })));
    expect(t.rows[0][COL.data].text).toBe('85%');
    expect(t.rows[0][COL.vmc].text).toBe('~5.3');
  });

  it('shows a finished boat its overall VMG and the others their leg VMG', () => {
    const t = table(leaderboardHtml(input({ fleet: fleetOf(boat('A', 1, { leg: 5, overallVmg: 4.256 }), boat('B', 2, { vmc: null, cog: NaN }), boat('C', 3, { legVmg: null })) })));
    expect(t.rows.map((r) => r[COL.vmg].text)).toEqual(['4.26 ⚑', '4.11', '—']);
    expect(t.rows[2][COL.vmg].title).toBe('VMG of the last completed leg: none completed yet');
    expect(t.rows[1][COL.vmc].text).toBe('—');
    expect(t.rows[1][COL.cog].text).toBe('—');
    expect(t.rows[0][COL.sog].text).toBe('6.0');
  });
});

describe('leaderboardHtml wind cells', () => {
  const local = (twd: number, isLocal = true): LocalWind => ({ twd, weight: 5, n: 4, medianDistM: 310, spreadDeg: 3, local: isLocal });
  const settled = (s: boolean, turnDeg = 4): SettledCourse => ({ settled: s, turnDeg, cog: 10, n: 10 });

  it.each([
    // local wind, settle answer, TWD text and colour, TWA text and colour
    [local(203), settled(true), '203°', '#f87171', '-167°', '#f87171'],
    [local(197, false), settled(true), '197°·', '#60a5fa', '-173°', '#f87171'],
    [local(201), settled(false, 30), '201°', '#94a3b8', '↻', '#94a3b8'],
    [null, null, '200°·', '#64748b', '—', '#475569'],
  ])('local wind %o and settle %o', (lw, st, twdText, twdColour, twaText, twaColour) => {
    const t = table(leaderboardHtml(input({ fleet: fleetOf(boat('A', 1)), derivedWind: wind(200), localWindAt: () => lw, courseSettled: () => st })));
    expect(t.rows[0][COL.twd]).toMatchObject({ text: twdText, colour: twdColour });
    expect(t.rows[0][COL.twa]).toMatchObject({ text: twaText, colour: twaColour });
  });

  it('explains the local wind, the turning boat and the missing fixes', () => {
    const fleet = fleetOf(boat('A', 1, { cog: 160 }), boat('B', 2), boat('C', 3));
    const t = table(leaderboardHtml(input({
      fleet, derivedWind: wind(200), localWindAt: () => local(203),
      courseSettled: (tr) => (tr === 'tA' ? settled(true) : tr === 'tB' ? settled(false, 30) : null),
      trackBySail: (s) => `t${s}`,
    })));
    expect(t.rows[0][COL.twd].title).toBe("Local wind: 203.0°, +3.0° vs the fleet's 200° — veered, starboard lifted here. From 4 tacks, typically 310 m away, agreeing to 3°.");
    expect(t.rows[0][COL.twa]).toMatchObject({ text: '+43°', colour: '#4ade80', title: "Starboard tack, against this boat's own local wind of 203°" });
    expect(t.rows[1][COL.twa].title).toBe('Course turned 30° across the last 20 s — manoeuvring, so a TWA would be meaningless');
    expect(t.rows[2][COL.twa].title).toBe('No GPS in the last 20 s for this boat');
  });

  it.each([
    ['a step more than 420 s away', { ...wind(190), series: [{ tSec: 1000, twdTacks: 200, twsKn: 10, twsTrusted: true }] }],
    ['steps without a direction', { ...wind(190), series: [{ tSec: 300, twsKn: 10, twsTrusted: true }] }],
  ])('%s falls back to the race mean, as the wind card does', (_, dw) => {
    const t = table(leaderboardHtml(input({ fleet: fleetOf(boat('A', 1)), derivedWind: dw as DerivedWind })));
    expect(t.rows[0][COL.twd]).toMatchObject({ text: '190°·', colour: '#64748b' });
  });

  it.each([
    ['a wind that is not ok', { ...wind(), ok: false }],
    ['no derived wind', null],
  ])('%s leaves the wind cells empty and says what they need', (_, dw) => {
    const t = table(leaderboardHtml(input({ fleet: fleetOf(boat('A', 1)), derivedWind: dw as DerivedWind | null, localWindAt: () => local(203) })));
    for (const col of [COL.twd, COL.twa]) {
      expect(t.rows[0][col]).toMatchObject({ text: '—', colour: '#475569', title: 'Derive the wind first: “Derive wind for this race” in the Live Stream panel' });
    }
  });
});

describe('trackLookup', () => {
  it('follows a new table, added tracks and relabelled ones', () => {
    let tracks: Record<string, { sailNum?: string }> = { '1': { sailNum: 'A' }, '2': { sailNum: 'B' } };
    const lookup = trackLookup(() => tracks);
    const a1 = lookup('A');
    expect(a1).toBe(tracks['1']);
    // Another race with the same number of tracks.
    tracks = { '1': { sailNum: 'A' }, '2': { sailNum: 'B' } };
    expect(lookup('A')).toBe(tracks['1']);
    expect(lookup('A')).not.toBe(a1);
    tracks['3'] = { sailNum: 'C' };
    expect(lookup('C')).toBe(tracks['3']);
    // Renamed in place (the rename dialog), asked for under the new label first.
    tracks['2'].sailNum = 'B2';
    expect(lookup('B2')).toBe(tracks['2']);
    expect(lookup('B')).toBeUndefined();
    expect(lookup('Z')).toBeUndefined();
  });
});

describe('installFullscreenLeaderboard', () => {
  afterEach(() => {
    document.body.innerHTML = '';
  });

  function install(storage = new MemoryStorage()) {
    document.body.innerHTML = '<div id="map-container" style="position:relative"></div>';
    const store = quietStore();
    const global: Record<string, unknown> = {};
    const service = { currentTs: GUN + 300_000, boatTracks: {} };
    installFullscreenLeaderboard({
      document, store, streamService: service, localWindAt: () => null, courseSettled: () => null, storage: () => storage, global,
    });
    const panel = document.getElementById('fs-leaderboard')!;
    return { store, global, panel, storage, lb: global.__fsLeaderboard as FsLeaderboard };
  }

  it('renders only while shown, on fleet, selection and wind writes', () => {
    const { store, panel, lb } = install();
    const body = document.getElementById('fslb-body')!;
    store.set('fleet', fleetOf(boat('A', 1)));
    expect(panel.style.display).toBe('none');
    expect(body.textContent).toBe('');
    lb.show();
    expect(panel.style.display).toBe('flex');
    expect(body.textContent).toContain('A');
    store.set('fleet', fleetOf(boat('B', 1)));
    expect(body.textContent).toContain('B');
    lb.hide();
    store.set('fleet', fleetOf(boat('ZZ9', 1)));
    expect(body.textContent).not.toContain('ZZ9');
  });

  it('keeps the mode and the dragged place, and restores the minimum width after minimising', () => {
    const storage = new MemoryStorage();
    storage.setItem(MODE_KEY, 'spotlight');
    storage.setItem(POS_KEY, JSON.stringify({ left: 3000, top: 40 }));
    const { store, panel, lb } = install(storage);
    expect(panel.style.left).toBe('3000px');
    expect(panel.style.right).toBe('auto');
    store.set('fleet', fleetOf(boat('A', 1)));
    lb.show();
    expect(document.getElementById('fslb-body')!.textContent).toBe(NO_SPOTLIGHT_TEXT);
    expect(document.getElementById('fslb-mode-spot')!.style.color).toBe('#38bdf8');
    document.getElementById('fslb-mode-top')!.click();
    expect(storage.getItem(MODE_KEY)).toBe('top');
    expect(document.getElementById('fslb-body')!.textContent).toContain('A');
    const min = document.getElementById('fslb-min')!;
    min.click();
    expect(min.textContent).toBe('▸');
    min.click();
    expect(panel.style.minWidth).toBe('610px');
  });

  it.each(['{"left":"x"}', 'not json', null])('ignores a stored place of %s', (stored) => {
    const storage = new MemoryStorage();
    if (stored !== null) storage.setItem(POS_KEY, stored);
    const { panel } = install(storage);
    expect(panel.style.left).toBe('');
    expect(panel.style.right).toBe('20px');
  });

  it('builds once and nothing without a map container', () => {
    install();
    const global: Record<string, unknown> = {};
    const deps = { document, store: quietStore(), streamService: {}, localWindAt: () => null, courseSettled: () => null, storage: () => null, global };
    installFullscreenLeaderboard(deps);
    expect(document.querySelectorAll('#fs-leaderboard').length).toBe(1);
    expect(global.__fsLeaderboard).toBeUndefined();
  });
});

describe('the leaderboard beside the fleet panel, following the playback service', () => {
  afterEach(() => {
    document.body.innerHTML = '';
  });

  it('keeps every rank after a seek while paused', async () => {
    vi.spyOn(console, 'log').mockImplementation(() => {});
    document.body.innerHTML = '<div id="map-container" style="position:relative"></div><div id="fleet-list"></div>';
    const h = harness();
    showRace(h, tableOf({
      '101': track('DEN 1', fixes(900, (t) => ({ north: t * 5, east: 0 }))),
      '102': track('DEN 2', fixes(900, (t) => ({ north: t * 4, east: 20 }))),
    }));
    new FleetPanel('fleet-list', { store: h.store, streamService: h.service, document, alert: () => {} });
    const global: Record<string, unknown> = {};
    installFullscreenLeaderboard({
      document, store: h.store, streamService: h.service, localWindAt: () => null, courseSettled: () => null, storage: () => null, global,
    });
    (global.__fsLeaderboard as FsLeaderboard).show();
    const ranks = (): string[] => [...document.querySelectorAll('#fslb-body tbody tr')].map((tr) => tr.firstElementChild!.textContent!);

    h.service.seek(T0 + 300_000);
    expect(h.service.isPlaying).toBe(false);
    await new Promise((r) => setTimeout(r, FLEET_RENDER_INTERVAL_MS + 50));
    expect(ranks()).toEqual(['1', '2']);
    h.service.seek(T0 + 600_000);
    expect(ranks()).toEqual(['1', '2']);
  });
});
