// @vitest-environment happy-dom
import maplibregl from 'maplibre-gl';
import { describe, expect, it } from 'vitest';
import { StateStore } from '../core/state-store';
import { fleetEntry, fleetOf } from '../playback/test-harness';
import type { Fleet, FleetEntry, TrackTable } from '../core/race-records';
import type { DerivedWind, LocalWind, SettledCourse } from '../core/wind-records';
import {
  leaderGap,
  popupContent,
  popupLeader,
  renderPopups,
  selectionLookup,
  renderWindReadout,
  safeColor,
  placePopups,
  POPUP_DEFAULT_SIZE,
  POPUP_GAP_PX,
  POPUP_LIFT_PX,
  type PopupLike,
  type PopupOptions,
  type PopupPanel,
  type WindReadoutContext,
} from './boat-popups';

const GUN = 1_760_000_000_000;

function entry(sail: string, over: Partial<FleetEntry> = {}): FleetEntry {
  return fleetEntry(sail, over.sn ?? sail.replace(/\D/g, ''), {
    lon: 12.55, cog: 40, state: 'Racing', progressMeters: 0, vmg: null, secondsSincePing: null, ...over,
  });
}

/** The rows of a pop-up as label -> value text. */
function rowsOf(html: string): Record<string, string> {
  const div = document.createElement('div');
  div.innerHTML = html;
  const cells = [...div.querySelectorAll('.bdp-grid > span')].map((s) => s.textContent ?? '');
  const rows: Record<string, string> = {};
  for (let i = 0; i + 1 < cells.length; i += 2) rows[cells[i]] = cells[i + 1];
  return rows;
}
const content = (e: FleetEntry, over: Partial<Parameters<typeof popupContent>[0]> = {}) =>
  popupContent({ entry: e, value: e.sail, folded: false, isLeader: false, gap: { metres: 120, seconds: 40.4 }, windRows: [], ...over });

describe('popupContent', () => {
  it('shows the line before the start and no leader rows', () => {
    const rows = rowsOf(content(entry('DEN 1', { leg: 0, dtlLine: -12.4, vmc: 0, sog: 4 })));
    expect(rows).toEqual({ VMC: '0.0 kts', SOG: '4.0 kts', COG: '40°', 'DTL meter': '-12 m', 'DTL seconds': '-6 s' });
  });

  it('racing: distance to the mark and the gap to the leader; heel and trim when known', () => {
    const rows = rowsOf(content(entry('DEN 1', { leg: 2, dtm: 812.6, vmc: -1.25, sog: 6.04, cog: 211.6, heel: -7.6, trim: 2.2 })));
    expect(rows).toEqual({
      VMC: '1.3 kts', SOG: '6.0 kts', COG: '212°', Heel: '8° Port', Trim: '2° bow up',
      DTM: '813 m', 'LDR meter': '+120 m', 'LDR seconds': '+40 s',
    });
  });

  it.each([
    ['the finish is the target', { leg: 3, targetName: 'Finish Line' }, 'DTF'],
    ['finished', { leg: 3, targetName: 'Finished' }, 'DTF'],
    ['the last leg', { leg: 4, targetName: 'Left Gate' }, 'DTF'],
    ['a mark ahead', { leg: 3.5, targetName: 'Offset Mark' }, 'DTM'],
  ])('names the distance DTF or DTM: %s', (_n, over, label) => {
    expect(Object.keys(rowsOf(content(entry('DEN 1', over))))).toContain(label);
  });

  it('the leader reads "Leader"; a folded pop-up keeps only its header', () => {
    expect(rowsOf(content(entry('DEN 1', { leg: 1 }), { isLeader: true }))).toMatchObject({ 'LDR meter': 'Leader', 'LDR seconds': 'Leader' });
    const div = document.createElement('div');
    div.innerHTML = content(entry('DEN 1', { rank: 3 }), { folded: true });
    expect(div.querySelector('.bdp-grid')).toBeNull();
    expect(div.querySelector('.bdp-head')!.textContent).toBe('#3 DEN 1▸');
    expect(div.querySelector('[data-databoat]')!.getAttribute('title')).toBe('Show data');
  });

  it('escapes labels and selection values and refuses colours that are not colours', () => {
    const div = document.createElement('div');
    div.innerHTML = content(entry('<b>x</b>"', { color: 'red;background:url(http://x)' }), { value: '"><img>' });
    expect(div.querySelector('b, img')).toBeNull();
    expect(div.querySelector('.bdp-head span')!.textContent).toBe('<b>x</b>"');
    expect(div.querySelector('[data-databoat]')!.getAttribute('data-databoat')).toBe('"><img>');
    expect((div.querySelector('.bdp-head') as HTMLElement).style.color).toBe('#ffffff');
    expect(safeColor('#10b981')).toBe('#10b981');
    expect(safeColor('rgb(1, 2, 3)')).toBe('rgb(1, 2, 3)');
  });
});

describe('leaderGap', () => {
  const leader = entry('L', { leg: 2, progressMeters: 3000, vmc: 4, sog: 6 });
  it.each([
    ['no leader', entry('B'), null, { metres: 0, seconds: 0 }],
    ['both finished', entry('B', { leg: 5, finishDeltaMeters: 80, finishDeltaSeconds: 21 }), entry('L', { leg: 5 }), { metres: 80, seconds: 21 }],
    ['both finished, no deltas', entry('B', { leg: 5 }), entry('L', { leg: 5 }), { metres: 0, seconds: 0 }],
    // Chasing a finished leader: its own distance to the next target, at its own speed.
    ['leader finished', entry('B', { leg: 4, dtm: 514.44, vmc: 2 }), entry('L', { leg: 5 }), { metres: 514.44, seconds: 500 }],
    ['leader finished, boat slower than 0.5 kn', entry('B', { leg: 4, dtm: 25.722, vmc: 0, sog: 0.1 }), entry('L', { leg: 5 }), { metres: 25.722, seconds: 100 }],
    ['progress on both', entry('B', { leg: 2, progressMeters: 2794.24 }), leader, { metres: 206, seconds: 206 / (4 * 0.51444) }],
    ['progress ahead of the leader', entry('B', { leg: 2, progressMeters: 3100 }), leader, { metres: 0, seconds: 0 }],
    ['no progress: distance behind', entry('B', { progressMeters: Number.NaN, dtldr: 300 }), leader, { metres: 300, seconds: 300 / (4 * 0.51444) }],
    ['the leader has no made-good speed', entry('B', { progressMeters: 2000 }), entry('L', { leg: 2, progressMeters: 3000, vmc: -1, sog: 5 }), { metres: 1000, seconds: 1000 / (5 * 0.51444) }],
  ])('%s', (_n, boat, lead, want) => {
    const got = leaderGap(boat, lead);
    expect(got.metres).toBeCloseTo(want.metres, 6);
    expect(got.seconds).toBeCloseTo(want.seconds, 6);
  });
});

describe('popupLeader and stacking', () => {
  it('takes the boat ranked 1, else the best fleet score, never a mark', () => {
    const a = entry('A', { leg: 1, dtm: 400 });
    const b = entry('B', { leg: 2, dtm: 900 });
    const m = entry('Top Mark', { isMark: true, leg: 3, rank: 1 });
    expect(popupLeader(fleetOf(m, a, b), 0)).toBe(b);
    expect(popupLeader(fleetOf(m, a, { ...b }, entry('C', { rank: 1 })), 0)!.sail).toBe('C');
  });

});

describe('placePopups', () => {
  const W = 180;
  const H = 200;
  const spot = (x: number, y: number) => ({ x, y, width: W, height: H });
  const boxOf = (s: { x: number; y: number }, [dx, dy]: [number, number]) => ({
    left: s.x + dx - W / 2, right: s.x + dx + W / 2, top: s.y + dy - H, bottom: s.y + dy,
  });
  const overlaps = (a: ReturnType<typeof boxOf>, b: ReturnType<typeof boxOf>) =>
    a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;

  it.each([
    ['a lone boat in open water', [spot(400, 400)], [[0, -POPUP_LIFT_PX]]],
    ['a boat near the top edge: below it', [spot(400, 60)], [[0, H + POPUP_LIFT_PX]]],
    ['a boat near the right edge, near the top', [spot(780, 60)], [[-(W + 2 * POPUP_GAP_PX), H + POPUP_LIFT_PX]]],
  ])('%s', (_n, spots, want) => {
    expect(placePopups(spots, 800, 600)).toEqual(want);
  });

  it('keeps boats a few pixels apart from covering each other, and every pop-up inside the map', () => {
    const spots = [spot(400, 400), spot(410, 395), spot(395, 405), spot(405, 402)];
    const got = placePopups(spots, 1000, 800);
    const boxes = spots.map((s, i) => boxOf(s, got[i]));
    for (const b of boxes) expect(b.left >= 0 && b.top >= 0 && b.right <= 1000 && b.bottom <= 800).toBe(true);
    for (let i = 0; i < boxes.length; i++) for (let j = i + 1; j < boxes.length; j++) expect(overlaps(boxes[i], boxes[j]), `${i} ${j}`).toBe(false);
  });

  // A bar across the top of the map, as the comparison bar lies between the course toolbar and the view buttons.
  const bar = { left: 250, top: 12, right: 750, bottom: 60 };
  it.each([
    ['one boat just under the bar', [spot(500, 230)]],
    ['three boats a few pixels apart under the bar', [spot(500, 230), spot(506, 226), spot(494, 234)]],
    ['five boats a few pixels apart under the bar', [spot(500, 230), spot(506, 226), spot(494, 234), spot(500, 240), spot(510, 236)]],
  ])('keeps %s clear of the bar and of each other', (_n, spots) => {
    const got = placePopups(spots, 1000, 700, [bar]);
    const boxes = spots.map((s, i) => boxOf(s, got[i]));
    for (const b of boxes) {
      expect(b.left >= 0 && b.top >= 0 && b.right <= 1000 && b.bottom <= 700).toBe(true);
      expect(overlaps(b, bar)).toBe(false);
    }
    for (let i = 0; i < boxes.length; i++) for (let j = i + 1; j < boxes.length; j++) expect(overlaps(boxes[i], boxes[j]), `${i} ${j}`).toBe(false);
  });
});

describe('renderWindReadout', () => {
  const series = [{ tSec: 0, twdTacks: 200 }, { tSec: 120, twdTacks: 210 }, { tSec: 240 }];
  const wind = { ok: true, tacks: 10, gybes: 0, series, manoeuvres: { tacks: [{ ts: GUN }], gybes: [] } } as unknown as DerivedWind;
  const tracks = { '7': { sailNum: 'DEN 1', waypoints: [] } } as unknown as TrackTable;
  const local: LocalWind = { twd: 215.4, weight: 3, n: 4, medianDistM: 300, spreadDeg: 2.5, local: true };
  const ctx = (over: Partial<WindReadoutContext> = {}): WindReadoutContext => ({
    derivedWind: wind, raceInfo: { gunTs: GUN, currentTs: GUN + 150000 }, serviceTs: GUN + 150000, boatTracks: tracks,
    localWindAt: () => null, courseSettled: (): SettledCourse => ({ settled: true, turnDeg: 3, cog: 40, n: 20 }), ...over,
  });
  const readout = (e: FleetEntry, c: WindReadoutContext) => {
    const div = document.createElement('div');
    div.innerHTML = renderWindReadout(e, e.sail, c);
    const spans = [...div.querySelectorAll('span')];
    return { text: spans.map((s) => s.textContent).join('|'), titles: spans.map((s) => s.getAttribute('title')).filter(Boolean) };
  };

  it.each([
    ['before the gun', ctx({ serviceTs: GUN - 1000, raceInfo: { gunTs: GUN, currentTs: GUN - 1000 } })],
    ['without a derived wind', ctx({ derivedWind: null })],
    ['with a failed derivation', ctx({ derivedWind: { ...wind, ok: false } })],
    ['more than 420 s from the nearest step', ctx({ serviceTs: GUN + 541000 })],
    ['without a gun', ctx({ raceInfo: { gunTs: null, currentTs: GUN } })],
    ['when the local wind fails', ctx({ localWindAt: () => { throw new Error('engine'); } })],
  ])('is empty %s', (_n, c) => {
    expect(renderWindReadout(entry('DEN 1'), 'DEN 1', c)).toBe('');
  });

  it('shows the fleet wind of the nearest step and the course angle on a settled course', () => {
    const r = readout(entry('DEN 1', { cog: 160 }), ctx());
    expect(r.text).toBe('TWD|210° fleet value|TWA|+50° stb');
    expect(r.titles[0]).toBe('No tacks near this boat — showing the fleet wind. Derived from the fleet, no sensor. About ±6°.');
    expect(r.titles[1]).toMatch(/^Starboard tack\. Course angle, not heading/);
  });

  it('shows the local wind against the fleet, and port tack', () => {
    const r = readout(entry('DEN 1', { cog: 260 }), ctx({ localWindAt: () => local }));
    expect(r.text).toBe('TWD|215° +5° vs fleet|TWA|-45° port');
    expect(r.titles[0]).toBe('Local wind from 4 tacks, typically 300 m away, agreeing to 2.5°. Derived from the fleet, no sensor. About ±6°.');
    const far = readout(entry('DEN 1'), ctx({ localWindAt: () => ({ ...local, local: false }) }));
    expect(far.titles[0]).toContain('agreeing to 2.5°. Too few or too far to be truly local. Derived');
  });

  it('says "turning" while the course has not settled, and "—" without a judgement', () => {
    const turning = readout(entry('DEN 1'), ctx({ courseSettled: () => ({ settled: false, turnDeg: 74.5, cog: 40, n: 20 }) }));
    expect(turning.text).toBe('TWD|210° fleet value|TWA|↻ turning');
    expect(turning.titles[1]).toBe('Course turned 74.5° across the last 20 s — manoeuvring, so a TWA would be meaningless');
    const unknown = readout(entry('DEN 1'), ctx({ courseSettled: () => null }));
    expect(unknown.text).toBe('TWD|210° fleet value|TWA|—');
    expect(unknown.titles[1]).toBe('Not enough GPS in the last 20 s to know the course had settled');
    expect(readout(entry('Nobody'), ctx()).text).toBe('TWD|210° fleet value|TWA|—');
  });
});

/** Updates itself as MapLibre's pop-up does: on each move and each new offset, with the offset in its options. */
class FakePopup implements PopupLike {
  lngLat: [number, number] = [0, 0];
  added = false;
  removed = false;
  /** Every update: where the pop-up was drawn and with which offset. */
  updates: { lngLat: [number, number]; offset: unknown }[] = [];
  el = document.createElement('div');
  constructor(readonly options: PopupOptions & { offset?: unknown }) {}
  get offset() { return this.options.offset as [number, number] | undefined; }
  private update() { this.updates.push({ lngLat: this.lngLat, offset: this.options.offset }); }
  // The map's own check of a place.
  setLngLat(p: [number, number]) { maplibregl.LngLat.convert(p); this.lngLat = p; this.update(); return this; }
  setDOMContent(node: Node) { this.el.replaceChildren(node); return this; }
  setOffset(o: [number, number]) { this.options.offset = o; this.update(); return this; }
  addTo() { this.added = true; document.body.appendChild(this.el); return this; }
  remove() { this.removed = true; this.el.remove(); return this; }
  getElement() { return this.el; }
}

describe('renderPopups', () => {
  function setup(fleet: Fleet, selected: string[]) {
    const store = new StateStore();
    store.set('fleet', fleet);
    store.set('selectedBoats', selected);
    const made: FakePopup[] = [];
    const panel: PopupPanel = {
      map: {} as PopupPanel['map'],
      popups: new Map(),
      _dataHidden: new Set(),
      services: { store, playback: () => ({ currentTs: GUN, boatTracks: null }) },
    };
    const render = () => renderPopups(panel, { createPopup: (o) => { const p = new FakePopup({ ...o }); made.push(p); return p; } });
    return { store, panel, made, render };
  }

  it('opens one pop-up per selected boat, by label or device id, the leader\'s on top', () => {
    const near = { lat: 55.9, lon: 12.55 };
    const fleet = fleetOf(
      entry('DEN 1', { sn: '1', ...near, rank: 2 }),
      entry('DEN 2', { sn: '2', lat: 55.9002, lon: 12.5502, rank: 1 }),
      entry('DEN 3', { sn: '3', lat: 55.8998, lon: 12.5498, rank: 3 }),
      entry('DEN 4', { sn: '4', ...near, rank: 4 }),
      entry('DEN 5', { sn: '5', lat: 55.95, lon: 12.6, rank: 5 }),
    );
    const { made, render, panel } = setup(fleet, ['DEN 1', '2', 'DEN 3', '4', 'DEN 5', 'nobody']);
    render();
    expect(made.map((p) => p.el.style.zIndex)).toEqual(['8', '9', '8', '8', '8']);
    expect(made[0].options).toEqual({ closeButton: false, closeOnClick: false, className: 'boat-data-popup', anchor: 'bottom' });
    expect([...panel.popups.keys()]).toEqual(['DEN 1', '2', 'DEN 3', '4', 'DEN 5']);
    render();
    expect(made).toHaveLength(5);
  });

  it('moves the pop-ups of boats a few metres apart clear of each other and inside the map', () => {
    const fleet = fleetOf(
      entry('DEN 1', { sn: '1', lat: 55.905, lon: 12.55 }),
      entry('DEN 2', { sn: '2', lat: 55.90502, lon: 12.55002 }),
      entry('DEN 3', { sn: '3', lat: 55.91, lon: 12.55 }),
    );
    const { made, render, panel } = setup(fleet, ['DEN 1', 'DEN 2', 'DEN 3']);
    // 100 000 px a degree: DEN 3 sits 20 px below the top edge.
    panel.map = {
      transform: { width: 1000, height: 1000 },
      project: ([lon, lat]: [number, number]) => ({ x: 500 + (lon - 12.55) * 1e5, y: 1020 - (lat - 55.9) * 1e5 }),
    } as unknown as PopupPanel['map'];
    render();
    const [w, h] = [POPUP_DEFAULT_SIZE.width, POPUP_DEFAULT_SIZE.height];
    const boxes = made.map((p) => {
      const at = (panel.map as unknown as { project(ll: [number, number]): { x: number; y: number } }).project(p.lngLat);
      const [dx, dy] = p.offset!;
      return { left: at.x + dx - w / 2, right: at.x + dx + w / 2, top: at.y + dy - h, bottom: at.y + dy };
    });
    expect(made[0].offset).toEqual([0, -POPUP_LIFT_PX]);
    const apart = (a: typeof boxes[0], b: typeof boxes[0]) => a.right <= b.left || b.right <= a.left || a.bottom <= b.top || b.bottom <= a.top;
    expect(apart(boxes[0], boxes[1]) && apart(boxes[0], boxes[2]) && apart(boxes[1], boxes[2])).toBe(true);
    for (const b of boxes) expect([b.left, b.top].every((v) => v >= 0) && b.right <= 1000 && b.bottom <= 1000, JSON.stringify(b)).toBe(true);
  });

  it('updates each pop-up once a tick where its boat moved and its place changed, and not at all where neither did', () => {
    const fleet = fleetOf(
      entry('DEN 1', { sn: '1', lat: 55.905, lon: 12.55 }),
      entry('DEN 2', { sn: '2', lat: 55.9, lon: 12.56 }),
    );
    const { made, render, panel } = setup(fleet, ['DEN 1', 'DEN 2']);
    panel.map = {
      transform: { width: 1000, height: 1000 },
      project: ([lon, lat]: [number, number]) => ({ x: 500 + (lon - 12.55) * 1e5, y: 1020 - (lat - 55.9) * 1e5 }),
    } as unknown as PopupPanel['map'];
    render();
    const [one, two] = made;
    expect(one.offset).toEqual([0, -POPUP_LIFT_PX]);
    // DEN 1 runs up to the top edge: its pop-up goes below the boat.
    Object.assign(fleet['DEN 1'], { lat: 55.9098 });
    const [before1, before2] = [one.updates.length, two.updates.length];
    render();
    expect(one.updates.slice(before1)).toEqual([{ lngLat: [12.55, 55.9098], offset: [0, POPUP_DEFAULT_SIZE.height + POPUP_LIFT_PX] }]);
    expect(two.updates.length).toBe(before2);
  });

  it('closes pop-ups of deselected boats and of boats without data', () => {
    const fleet = fleetOf(entry('DEN 1'), entry('DEN 2'));
    const { store, made, render, panel } = setup(fleet, ['DEN 1', 'DEN 2']);
    render();
    store.set('selectedBoats', ['DEN 2']);
    fleet['DEN 2'].hasData = false;
    render();
    expect(made.map((p) => p.removed)).toEqual([true, true]);
    expect(panel.popups.size).toBe(0);
  });

  it('opens no pop-up for a position that is no number, and opens it once the boat has one', () => {
    const fleet = fleetOf(entry('DEN 1'), entry('DEN 2', { lat: Number.NaN }));
    const { made, render, panel } = setup(fleet, ['DEN 1', 'DEN 2']);
    expect(render).not.toThrow();
    expect([...panel.popups.keys()]).toEqual(['DEN 1']);
    fleet['DEN 2'] = entry('DEN 2', { lat: 55.91 });
    render();
    expect([...panel.popups.keys()]).toEqual(['DEN 1', 'DEN 2']);
    fleet['DEN 2'] = entry('DEN 2', { lon: Number.NaN });
    expect(render).not.toThrow();
    expect([...panel.popups.keys()]).toEqual(['DEN 1']);
    expect(made.map((p) => p.removed)).toEqual([false, true]);
  });

  it('on a tick writes the changed figures into the nodes it has, the fold control kept', () => {
    const fleet = fleetOf(entry('DEN 1', { sog: 6.1 }));
    const { made, render } = setup(fleet, ['DEN 1']);
    render();
    const control = made[0].el.querySelector('[data-databoat]');
    const grid = made[0].el.querySelector('.bdp-grid');
    fleet['DEN 1'].sog = 7.4;
    render();
    expect(made[0].el.querySelector('[data-databoat]')).toBe(control);
    expect(made[0].el.querySelector('.bdp-grid')).toBe(grid);
    expect(made[0].el.textContent).toContain('7.4 kts');
    expect(made[0].el.textContent).not.toContain('6.1 kts');
  });

  it('folds and unfolds a pop-up from its header control, and the fold survives reselection', () => {
    const { store, made, render, panel } = setup(fleetOf(entry('DEN 1')), ['DEN 1']);
    render();
    (made[0].el.querySelector('[data-databoat]') as HTMLElement).click();
    expect(panel._dataHidden.has('DEN 1')).toBe(true);
    expect(made[0].el.querySelector('.bdp-grid')).toBeNull();
    store.set('selectedBoats', []);
    render();
    store.set('selectedBoats', ['DEN 1']);
    render();
    expect(made[1].el.querySelector('.bdp-grid')).toBeNull();
    (made[1].el.querySelector('[data-databoat]') as HTMLElement).click();
    expect(made[1].el.querySelector('.bdp-grid')).not.toBeNull();
  });
});

describe('renderPopups tick by tick', () => {
  const series = [{ tSec: 0, twdTacks: 200 }, { tSec: 120, twdTacks: 210 }];
  const wind = { ok: true, tacks: 10, gybes: 0, series, manoeuvres: { tacks: [{ ts: GUN }], gybes: [] } } as unknown as DerivedWind;
  const tracks = { '1': { sailNum: 'DEN 1', waypoints: [] } } as unknown as TrackTable;
  interface Scene {
    entry: Partial<FleetEntry>;
    wind?: boolean;
    local?: LocalWind | null;
    settled?: SettledCourse | null;
  }

  /** A pop-up of DEN 1 (and DEN 2 beside it) drawn for a scene; `panel` keeps the pop-ups between scenes. */
  function draw(scene: Scene, panel?: PopupPanel): { panel: PopupPanel; body: () => string } {
    const store = panel?.services.store ?? new StateStore();
    store.set('fleet', fleetOf(entry('DEN 1', { sn: '1', ...scene.entry }), entry('DEN 2', { sn: '2', lat: 55.91, dtm: 300 })));
    store.set('selectedBoats', ['DEN 1']);
    store.set('derivedWind', scene.wind ? wind : null);
    store.set('raceInfo', { gunTs: GUN, currentTs: GUN + 150000 });
    const made: FakePopup[] = [];
    const p: PopupPanel = panel ?? {
      map: {} as PopupPanel['map'],
      popups: new Map(),
      _dataHidden: new Set(),
      services: { store, playback: () => ({ currentTs: GUN + 150000, boatTracks: tracks }) },
    };
    renderPopups(p, {
      createPopup: (o) => { const f = new FakePopup({ ...o }); made.push(f); return f; },
      localWindAt: () => scene.local ?? null,
      courseSettled: () => (scene.settled === undefined ? { settled: true, turnDeg: 3, cog: 40, n: 20 } : scene.settled),
    });
    const el = (p.popups.get('DEN 1') as FakePopup).el;
    return { panel: p, body: () => el.innerHTML };
  }

  const local: LocalWind = { twd: 215.4, weight: 3, n: 4, medianDistM: 300, spreadDeg: 2.5, local: true };
  // Each scene follows the one before, as ticks do: figures, colours, tips, notes and rows change.
  const scenes: [string, Scene][] = [
    ['before the start', { entry: { leg: 0, dtlLine: -12.4, vmc: 0, sog: 4 } }],
    ['faster', { entry: { leg: 0, dtlLine: -8, vmc: 0, sog: 5.2 } }],
    ['sailing away from the line', { entry: { leg: 0, dtlLine: 3, vmc: -1.5, sog: 5.2 } }],
    ['on the first leg, with a rank', { entry: { leg: 1, rank: 2, dtm: 800, vmc: 4, sog: 6 } }],
    ['heeling', { entry: { leg: 1, rank: 2, dtm: 790, vmc: 5.5, sog: 6, heel: -7.6 } }],
    ['in the fleet wind', { entry: { leg: 1, rank: 1, dtm: 700, vmc: 5.5, sog: 6, cog: 160 }, wind: true }],
    ['in a local wind', { entry: { leg: 1, rank: 1, dtm: 690, vmc: 5.5, sog: 6, cog: 260 }, wind: true, local }],
    ['turning', { entry: { leg: 1, rank: 1, dtm: 680, vmc: 2, sog: 5, cog: 300 }, wind: true, local, settled: { settled: false, turnDeg: 74.5, cog: 40, n: 20 } }],
    ['settled again, another colour', { entry: { leg: 1, rank: 1, dtm: 670, vmc: 5, sog: 6, cog: 330, color: '#22c55e' }, wind: true, local }],
    ['without a course judgement', { entry: { leg: 2, rank: 3, dtm: 1200, vmc: 5, sog: 6 }, wind: true, settled: null }],
  ];

  it('shows after every tick what a pop-up opened on that tick shows', () => {
    let panel: PopupPanel | undefined;
    for (const [name, scene] of scenes) {
      const shown = draw(scene, panel);
      panel = shown.panel;
      expect(shown.body(), name).toBe(draw(scene).body());
    }
  });

  it('keeps the figure nodes from tick to tick while the rows stay the same', () => {
    const first = draw(scenes[0][1]);
    const figure = (first.panel.popups.get('DEN 1') as FakePopup).el.querySelectorAll('.bdp-value')[0].firstChild;
    draw(scenes[1][1], first.panel);
    draw(scenes[2][1], first.panel);
    const now = (first.panel.popups.get('DEN 1') as FakePopup).el.querySelectorAll('.bdp-value')[0].firstChild;
    expect(now).toBe(figure);
    expect(now?.textContent).toBe('1.5 kts');
  });
});

describe('selectionLookup', () => {
  // Two devices share the id "7" (a boat and a mark of a merged file); a label can be a device id of another entry.
  const fleet = {
    'DEN 1': entry('DEN 1', { sn: '7' }),
    '12': entry('12', { sn: '12' }),
    'GER 3': entry('GER 3', { sn: '12' }),
    'Top Mark': entry('Top Mark', { sn: '7', isMark: true }),
    'Gone': null,
  } as unknown as Fleet;
  it.each([
    ['a label', 'GER 3', 'GER 3'],
    ['a label before a device id', '12', '12'],
    ['a device id: the first entry with it', '7', 'DEN 1'],
    ['a label without an entry', 'Gone', null],
    ['nothing of the fleet', '99', null],
  ])('finds %s', (_name, value, sail) => {
    const find = selectionLookup(fleet);
    expect(find(value)?.sail ?? null).toBe(sail);
    // Asked again, from the index made on the way.
    expect(find(value)?.sail ?? null).toBe(sail);
  });
});

describe('renderPopups with the page\'s size watch', () => {
  /** The platform's observer, told by the test when the page has laid the pop-ups out. */
  class PageLayout {
    static current: PageLayout | null = null;
    watched = new Set<Element>();
    constructor(private readonly report: (entries: { target: Element }[]) => void) {
      PageLayout.current = this;
    }
    observe(el: Element) { this.watched.add(el); }
    unobserve(el: Element) { this.watched.delete(el); }
    disconnect() { this.watched.clear(); }
    laidOut() { this.report([...this.watched].map((target) => ({ target }))); }
  }

  it('places the pop-ups again with the size the page gave them, never measuring in the rendering', () => {
    const was = (globalThis as { ResizeObserver?: unknown }).ResizeObserver;
    (globalThis as { ResizeObserver?: unknown }).ResizeObserver = PageLayout;
    try {
      const fleet = fleetOf(entry('DEN 1', { sn: '1', lat: 55.9, lon: 12.55 }), entry('DEN 2', { sn: '2', lat: 55.9, lon: 12.5502 }));
      const store = new StateStore();
      store.set('fleet', fleet);
      store.set('selectedBoats', ['DEN 1', 'DEN 2']);
      const made: FakePopup[] = [];
      const panel: PopupPanel = {
        map: {
          transform: { width: 1000, height: 1000 },
          project: ([lon, lat]: [number, number]) => ({ x: 500 + (lon - 12.55) * 1e5, y: 600 - (lat - 55.9) * 1e5 }),
        } as unknown as PopupPanel['map'],
        popups: new Map(),
        _dataHidden: new Set(),
        services: { store, playback: () => (renderings++, { currentTs: GUN, boatTracks: null }) },
      };
      let renderings = 0;
      const measured: string[] = [];
      renderPopups(panel, {
        createPopup: (o) => {
          const p = new FakePopup({ ...o });
          for (const side of ['offsetWidth', 'offsetHeight'] as const) {
            Object.defineProperty(p.el, side, { get: () => (measured.push(side), side === 'offsetWidth' ? 120 : 90) });
          }
          made.push(p);
          return p;
        },
      });
      expect(measured).toEqual([]);
      // Placed with the size taken until the page says, then with the size it gave.
      const placed = (size: { width: number; height: number }) =>
        placePopups([{ x: 500, y: 600, ...size }, { x: 520, y: 600, ...size }], 1000, 1000);
      expect(made.map((p) => p.offset)).toEqual(placed(POPUP_DEFAULT_SIZE));
      const before = renderings;
      PageLayout.current!.laidOut();
      expect(placed({ width: 120, height: 90 })).not.toEqual(placed(POPUP_DEFAULT_SIZE));
      expect(made.map((p) => p.offset)).toEqual(placed({ width: 120, height: 90 }));
      // Only placed again: the contents were not rendered anew.
      expect(renderings).toBe(before);
      // A deselected boat's pop-up is no longer watched.
      store.set('selectedBoats', ['DEN 1']);
      renderPopups(panel, { createPopup: () => { throw new Error('no new pop-up'); } });
      expect([...PageLayout.current!.watched]).toEqual([made[0].el]);
    } finally {
      (globalThis as { ResizeObserver?: unknown }).ResizeObserver = was;
    }
  });
});
