// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { createTrackTable } from '../core/race-records';
import { quietStore, fleetEntry as boat, fleetOf } from '../playback/test-harness';
import {
  coverageBadge,
  installBoatSpotlight,
  searchBoats,
  spotlightStatusLine,
  type SpotlightService,
} from './boat-spotlight';

const T = 1_760_000_000_000;

const PRE = { gunTs: T, currentTs: T - 60000 };
const RACING = { gunTs: T, currentTs: T + 60000 };

afterEach(() => {
  document.body.innerHTML = '';
});

describe('searchBoats', () => {
  it('lists matches in natural order and caps the list', () => {
    const boats = ['107', '72', '17', '7', '33'].map((s, i) => boat(s, String(i)));
    expect(searchBoats(boats, ' 7 ').map((b) => b.sail)).toEqual(['7', '17', '72', '107']);
    const many = Array.from({ length: 40 }, (_, i) => boat(`GBR ${i}`, String(i)));
    expect(searchBoats(many, 'gbr')).toHaveLength(30);
    expect(searchBoats(many, '')).toEqual([]);
  });
});

describe('spotlightStatusLine', () => {
  const others = [boat('L1', '8', { leg: 1, dtm: 40 }), boat('L0', '9', { leg: 0, dtm: 5 })];
  it.each([
    ['12.4 m behind the line before the gun', boat('A', '1', { dtlLine: 12.4, sog: 4.5 }), PRE, 'DTL 12 m · 4.5 kt'],
    ['over the line', boat('A', '1', { dtlLine: -3.2, sog: 3 }), PRE, 'DTL -3 m · 3.0 kt'],
    ['no line distance at all', boat('A', '1', { dtlLine: null as unknown as number, dtl: null as unknown as number, sog: null as unknown as number }), PRE, 'DTL — · —'],
    ['on leg 3 with a leg-1 boat 40 m from its mark', boat('A', '1', { leg: 3, dtm: 100, vmg: 5.26 }), RACING, 'VMG 5.3 kt · +60 m'],
    ['without a VMG', boat('A', '1', { leg: 1, dtm: 20, vmg: null }), RACING, 'VMG — · +0 m'],
  ])('%s', (_, e, info, line) => {
    expect(spotlightStatusLine(e, [e, ...others], info)).toBe(line);
  });

  it('is empty without a boat', () => {
    expect(spotlightStatusLine(undefined, others, RACING)).toBe('');
  });
});

describe('coverageBadge', () => {
  it.each([
    [100, null],
    [99, null],
    [undefined, null],
    [95, ['95% data', '#94a3b8']],
    [80, ['80% data', '#fbbf24']],
    [60, ['60% data', '#f87171']],
  ])('%s %%', (p, expected) => {
    const b = coverageBadge(p);
    expect(b && [b.text, b.colour]).toEqual(expected);
  });
});

function setup(html = '<aside class="sidebar"><div id="x"></div><div id="live-stream-container"></div><div id="device-panel-container"></div></aside>') {
  document.body.innerHTML = html;
  const store = quietStore();
  const tracks = createTrackTable();
  const service = {
    boatTracks: tracks,
    toggleSelectBoat: vi.fn((id: string) => {
      const cur = store.get('selectedBoats') ?? [];
      if (cur.includes(id)) store.set('selectedBoats', cur.filter((x) => x !== id));
      else if (cur.length < 10) store.set('selectedBoats', [...cur, id]);
    }),
    clearComparison: vi.fn(() => store.set('selectedBoats', [])),
  } satisfies SpotlightService;
  const panel = installBoatSpotlight({ store, document, service: () => service, now: () => 42 });
  return { store, service, panel };
}
const $ = <T extends HTMLElement = HTMLElement>(id: string): T => document.getElementById(id) as T;
const type = (text: string): void => {
  const input = $<HTMLInputElement>('bs-search');
  input.value = text;
  input.dispatchEvent(new Event('input'));
};

describe('installBoatSpotlight', () => {
  it('sits right after the live stream panel, or first in the sidebar, and not at all without one', () => {
    setup();
    expect([...document.querySelector('.sidebar')!.children].map((c) => c.id)).toEqual([
      'x', 'live-stream-container', 'boat-spotlight-panel', 'device-panel-container',
    ]);
    setup('<aside class="sidebar"><div id="y"></div></aside><div id="live-stream-container"></div>');
    expect(document.querySelector('.sidebar')!.firstElementChild!.id).toBe('boat-spotlight-panel');
    document.body.innerHTML = '';
    expect(installBoatSpotlight({ store: quietStore(), document, service: () => null })).toBeNull();
  });

  it('leaves the chips while its sidebar group is folded and draws them when it opens', async () => {
    const { store } = setup();
    const panel = $('boat-spotlight-panel');
    const group = document.createElement('div');
    group.className = 'qel-group qel-collapsed';
    panel.before(group);
    group.appendChild(panel);
    store.set('raceInfo', PRE);
    store.set('fleet', fleetOf(boat('72', '2', { dtlLine: 12.4, sog: 4.5 })));
    store.set('selectedBoats', ['72']);
    expect(document.querySelectorAll('.bs-chip')).toHaveLength(0);
    group.classList.remove('qel-collapsed');
    await Promise.resolve();
    expect(document.querySelector('.bs-chip .bs-status')!.textContent).toBe('DTL 12 m · 4.5 kt');
    expect($('bs-phase').textContent).toBe('1/10 · pre-start');
  });

  it('searches, adds from a row and marks the row as on', () => {
    const { store, service } = setup();
    store.set('fleet', fleetOf(boat('107', '1'), boat('72', '2'), boat('7', '3'), boat('Top 7', '4', { isMark: true })));
    expect($('bs-chips').textContent).toContain('Search a sail number');
    type('7');
    const rows = () => [...document.querySelectorAll<HTMLElement>('.bs-row')];
    expect(rows().map((r) => r.dataset.sail)).toEqual(['7', '72', '107']);
    rows()[1].click();
    expect(service.toggleSelectBoat).toHaveBeenCalledWith('72');
    expect(rows()[1].textContent).toContain('✓ on');
    expect(rows()[0].textContent).toContain('+ add');
    type('<b>x');
    expect($('bs-results').textContent).toBe('No boat matches “<b>x”.');
    expect(document.querySelector('#bs-results b')).toBeNull();
    type('  ');
    expect($('bs-results').style.display).toBe('none');
  });

  it('draws one chip per selection with status, badge and counter, and keeps the remove button through ticks', () => {
    const { store, service } = setup();
    service.boatTracks['2'] = { color: '#123456' } as never;
    store.set('trackQuality', { '72': 40, '2': 80 });
    store.set('raceInfo', PRE);
    store.set('fleet', fleetOf(boat('72', '2', { dtlLine: 12.4, sog: 4.5 }), boat('7', '3')));
    store.set('selectedBoats', ['72', 'ghost']);
    expect($('bs-phase').textContent).toBe('2/10 · pre-start');
    const chips = [...document.querySelectorAll<HTMLElement>('.bs-chip')];
    expect(chips.map((c) => c.querySelector('strong')!.textContent)).toEqual(['72', 'ghost']);
    expect(chips[0].querySelector('.bs-status')!.textContent).toBe('DTL 12 m · 4.5 kt');
    expect(chips[0].style.border).toContain('#123456');
    expect(chips[0].querySelector('.bs-badge')!.textContent).toBe('80% data');
    expect(chips[1].querySelector('.bs-badge')).toBeNull();

    const remove = chips[0].querySelector('.bs-remove')!;
    store.set('raceInfo', RACING);
    store.set('fleet', fleetOf(boat('72', '2', { dtm: 90 }), boat('7', '3', { dtm: 30 })));
    expect(remove.isConnected).toBe(true);
    expect($('bs-phase').textContent).toBe('2/10 · racing');
    expect(document.querySelector('.bs-status')!.textContent).toBe('VMG 5.0 kt · +60 m');
    (document.querySelectorAll<HTMLElement>('.bs-remove')[1]).click();
    expect(service.toggleSelectBoat).toHaveBeenLastCalledWith('ghost');
    expect(store.get('selectedBoats')).toEqual(['72']);
  });

  it('adds the best-ranked boats with All up to ten, and clears', () => {
    const { store, service } = setup();
    const boats = Array.from({ length: 14 }, (_, i) => boat(`B${i}`, String(i), { rank: 14 - i }));
    boats.push(boat('Unranked', '99', { rank: undefined }));
    store.set('fleet', fleetOf(...boats));
    store.set('selectedBoats', ['B13', 'B5', '0']);
    $('bs-all').click();
    expect(store.get('selectedBoats')).toEqual(['B13', 'B5', '0', 'B12', 'B11', 'B10', 'B9', 'B8', 'B7', 'B6']);
    service.toggleSelectBoat.mockClear();
    $('bs-all').click();
    expect(service.toggleSelectBoat).not.toHaveBeenCalled();
    $('bs-clear').click();
    expect(service.clearComparison).toHaveBeenCalledOnce();
    expect($('bs-phase').textContent).toBe('');
  });

  it('asks the map to frame the selection only when there is one', () => {
    const { store } = setup();
    $('bs-zoom').click();
    expect(store.get('zoomToSelected')).toBeUndefined();
    store.set('selectedBoats', ['7']);
    $('bs-zoom').click();
    expect(store.get('zoomToSelected')).toBe(42);
  });

  it('escapes a hostile label in chips and rows', () => {
    const { store } = setup();
    const evil = '"><img src=x onerror=alert(1)>';
    store.set('fleet', fleetOf(boat(evil, '1')));
    store.set('selectedBoats', [evil]);
    type('img');
    expect(document.querySelector('#boat-spotlight-panel img')).toBeNull();
    expect(document.querySelector('.bs-remove')!.getAttribute('data-id')).toBe(evil);
  });
});
