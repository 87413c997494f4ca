// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Fleet, FleetEntry } from '../core/race-records';
import { quietStore, fleetEntry as boat, fleetOf } from '../playback/test-harness';
import { patchHtml } from '../ui/dom-patch';
import { h, patchTree } from '../ui/vdom';
import { FleetPanel, LOCKED_SELECTION_ALERT } from './fleet-panel';

const T = 1_760_000_000_000;

const mark = (sail: string, sn: string): FleetEntry => boat(sail, sn, { isMark: true, leg: 0, markSource: 'schema' });

function setup() {
  document.body.innerHTML = '<div id="device-panel-container"></div>';
  const store = quietStore();
  const service = { currentTs: T, toggleSelectBoat: vi.fn(), clearComparison: vi.fn() };
  const alerts: string[] = [];
  const panel = new FleetPanel('device-panel-container', { store, streamService: service, document, alert: (m) => alerts.push(m) });
  store.set('raceInfo', { gunTs: T - 600000, currentTs: T });
  const publish = (fleet: Fleet) => {
    store.set('fleet', fleet);
    vi.advanceTimersByTime(250);
  };
  const labelsInOrder = () =>
    [...panel.wrappers.entries()].sort((a, b) => Number(a[1].style.order) - Number(b[1].style.order)).map(([l]) => l);
  return { store, service, alerts, panel, publish, labelsInOrder };
}

beforeEach(() => vi.useFakeTimers({ now: T }));
afterEach(() => vi.useRealTimers());

describe('FleetPanel cards', () => {
  it('drawn after the tick: the places are written within it, the cards once afterwards with the latest ranking', () => {
    document.body.innerHTML = '<div id="device-panel-container"></div>';
    const store = quietStore();
    const later: (() => void)[] = [];
    const panel = new FleetPanel('device-panel-container', {
      store, streamService: { currentTs: T, toggleSelectBoat: vi.fn(), clearComparison: vi.fn() }, document, alert: () => {},
      defer: (run) => later.push(run),
    });
    store.set('raceInfo', { gunTs: T - 600000, currentTs: T });
    store.set('fleet', fleetOf(boat('A', '1', { leg: 2, dtm: 300 }), boat('B', '2', { leg: 3, dtm: 900 })));
    expect(store.get('fleet').B).toMatchObject({ rank: 1 });
    expect(panel.wrappers.size).toBe(0);
    vi.advanceTimersByTime(250);
    // A overtakes before the cards were drawn: one drawing, in the new order.
    store.set('fleet', fleetOf(boat('A', '1', { leg: 3, dtm: 100 }), boat('B', '2', { leg: 3, dtm: 900 })));
    expect(store.get('fleet').A).toMatchObject({ rank: 1 });
    expect(later).toHaveLength(1);
    later.shift()!();
    const order = [...panel.wrappers.entries()].sort((a, b) => Number(a[1].style.order) - Number(b[1].style.order)).map(([l]) => l);
    expect(order).toEqual(['A', 'B']);
    expect(panel.wrappers.get('A')!.textContent).toContain('A');
  });

  it('orders cards by the ranking and writes rank, score and dtldr into the shared entries', () => {
    const { publish, labelsInOrder, store } = setup();
    publish(fleetOf(boat('A', '1', { leg: 2, dtm: 300 }), boat('B', '2', { leg: 3, dtm: 900 }), boat('C', '3', { leg: 2, dtm: 120 }), mark('Top Mark', '9')));
    expect(labelsInOrder()).toEqual(['B', 'C', 'A', 'Top Mark']);
    expect(store.get('fleet').C).toMatchObject({ rank: 2, score: 80120 });
    expect(document.getElementById('marks-separator')?.textContent).toBe('Course Marks & Gates');
    expect(document.getElementById('btn-open-standings-modal')?.textContent).toBe('📋 View Full Fleet Standings (3)');

    // C overtakes B: only the order moves, the wrappers stay.
    const before = store.get('fleet');
    const wrapC = document.querySelector('[data-sail="C"]');
    publish({ ...before, C: { ...before.C, leg: 3, dtm: 100 } });
    expect(labelsInOrder()).toEqual(['C', 'B', 'A', 'Top Mark']);
    expect(document.querySelector('[data-sail="C"]')).toBe(wrapC);
  });

  it('in a folded sidebar group ranks the fleet but leaves the cards until the group opens', async () => {
    const { publish, store, labelsInOrder } = setup();
    const container = document.getElementById('device-panel-container')!;
    const group = document.createElement('div');
    group.className = 'qel-group qel-collapsed';
    container.before(group);
    group.appendChild(container);
    publish(fleetOf(boat('A', '1', { leg: 2, dtm: 300 }), boat('B', '2', { leg: 3, dtm: 900 })));
    publish(fleetOf(boat('A', '1', { leg: 2, dtm: 300, sog: 7.3 }), boat('B', '2', { leg: 3, dtm: 900 })));
    // The places the pop-ups read are written, and the cards stand in their order.
    expect(store.get('fleet').A).toMatchObject({ rank: 2 });
    expect(labelsInOrder()).toEqual(['B', 'A']);
    const card = () => document.querySelector('[data-sail="A"]')!.textContent ?? '';
    expect(card()).not.toContain('7.3');
    // Opened with the clock standing still: the cards show the fleet as it is now.
    group.classList.remove('qel-collapsed');
    await Promise.resolve();
    expect(card()).toContain('7.3');
    expect(card()).toContain('#2');
  });

  it('gives boats whose labels clean to the same id their own cards', () => {
    const { publish } = setup();
    publish(fleetOf(boat('GBR 1', '1', { dtm: 100 }), boat('GBR-1', '2', { dtm: 200 })));
    const cards = [...document.querySelectorAll('.card-wrap')];
    expect(cards.map((c) => c.id)).toEqual(['card-wrap-GBR-1', 'card-wrap-GBR-1-2']);
    expect(cards.map((c) => c.querySelector('.device-title')?.textContent)).toEqual(['+#1 GBR 1', '+#2 GBR-1']);
  });

  it('rebuilds the cards for a new race with as many boats but other labels', () => {
    const { publish } = setup();
    publish(fleetOf(boat('A', '1'), boat('B', '2')));
    publish(fleetOf(boat('X', '7'), boat('Y', '8')));
    const titles = [...document.querySelectorAll('.device-title')].map((t) => t.textContent);
    expect(titles).toEqual(['+#1 X', '+#2 Y']);
    expect(document.querySelector('[data-sail="A"]')).toBeNull();
  });

  it('renders at most every 200 ms, the trailing render showing the latest fleet', () => {
    const { store, labelsInOrder } = setup();
    store.set('fleet', fleetOf(boat('A', '1', { dtm: 100 }), boat('B', '2', { dtm: 200 })));
    vi.advanceTimersByTime(50);
    store.set('fleet', fleetOf(boat('A', '1', { dtm: 300 }), boat('B', '2', { dtm: 200 })));
    expect(labelsInOrder()).toEqual(['A', 'B']);
    vi.advanceTimersByTime(200);
    expect(labelsInOrder()).toEqual(['B', 'A']);
  });

  it('escapes a hostile label in the card and its data attribute', () => {
    const { publish } = setup();
    const evil = '"><img src=x onerror=alert(1)>';
    publish(fleetOf(boat(evil, '1')));
    expect(document.querySelector('img')).toBeNull();
    expect(document.querySelector('.card-wrap')?.getAttribute('data-sail')).toBe(evil);
  });
});

describe('FleetPanel selection', () => {
  it('refuses selection before the course is verified, also on a mark card', () => {
    const { publish, alerts, service } = setup();
    publish(fleetOf(boat('A', '1'), mark('Pin end', '9')));
    (document.querySelector('[data-sail="A"] .stat-val') as HTMLElement).click();
    (document.querySelector('[data-sail="Pin end"]') as HTMLElement).click();
    expect(alerts).toEqual([LOCKED_SELECTION_ALERT, LOCKED_SELECTION_ALERT]);
    expect(service.toggleSelectBoat).not.toHaveBeenCalled();
  });

  it('toggles a boat by device id, ignores marks, and shows the comparison grid', () => {
    const { publish, store, service } = setup();
    store.set('isCourseVerified', true);
    publish(fleetOf(boat('A', '101'), boat('B', '102'), mark('Pin end', '9')));
    (document.querySelector('[data-sail="B"]') as HTMLElement).click();
    (document.querySelector('[data-sail="Pin end"]') as HTMLElement).click();
    expect(service.toggleSelectBoat.mock.calls).toEqual([['102']]);

    store.set('selectedBoats', ['102', 'nobody']);
    vi.advanceTimersByTime(250);
    const grid = document.getElementById('comparison-grid-container')!;
    expect(grid.style.display).toBe('block');
    expect(grid.textContent).toContain('🏁 Head-to-Head Comparison (1)');
    expect(document.querySelector('[data-sail="B"] .comp-check-btn')?.textContent).toBe('✓');
    (grid.querySelector('.comparison-clear-btn') as HTMLElement).click();
    expect(service.clearComparison).toHaveBeenCalledOnce();

    store.set('selectedBoats', ['nobody']);
    vi.advanceTimersByTime(250);
    expect(grid.style.display).toBe('none');
  });

  it('shows in the comparison grid the places, gaps, legs and mean VMG at the playhead, final figures only once a boat has finished', () => {
    const { publish, store, service } = setup();
    store.set('isCourseVerified', true);
    // The build gives every boat its final place and margin once the first boat has finished.
    const fleet = fleetOf(
      boat('Winner', '1', { leg: 5, finishTs: T - 5000, finishRank: 1 }),
      boat('Runner', '2', {
        leg: 4, dtm: 300, dtldr: 480.4, finishTs: T + 60000, finishRank: 3, finishDeltaMeters: 212.6, finishDeltaSeconds: 41.2,
        // Its first leg closed before every playhead below, its second only at T + 30 s.
        legDebrief: [1, 2].map((n) => ({ leg: n, name: n === 1 ? '1st Upwind' : 'Run', sourceLeg: n, time: '4:05', dist: '812m', vmg: '5.1 kts', delta: 'Leader', witnessed: true })),
        legWindows: { 1: { start: T - 400000, end: T - 100000, sourceLeg: 1 }, 2: { start: T - 100000, end: T + 30000, sourceLeg: 2 } },
        // 1 543.3 m made good in the 300 s of leg 1: 10 kts; its whole race 4.2 kts.
        legMadeGoodMeters: { 1: 1543.3, 2: 100 }, mVmg: 4.2,
      }),
      boat('Chaser', '3', { leg: 4, dtm: 200, dtldr: 95, finishTs: T + 30000, finishRank: 2, finishDeltaMeters: 120, finishDeltaSeconds: 22 }),
    );
    store.set('selectedBoats', ['2', '3', '1']);
    const grid = () => {
      const rows = [...document.querySelectorAll('#comparison-grid-container tr')].map((r) => [...r.children].map((c) => c.textContent));
      const legs = rows.filter((r) => r[0]?.startsWith('Leg ')).map((r) => r[0]);
      const runnerVmg = rows.find((r) => r[0] === 'Mean mVMG')![1];
      return { head: rows[0].slice(1), status: rows.find((r) => r[0] === 'Finish Status / Delta')!.slice(1), legs, runnerVmg };
    };
    const first = ['Leg 1 (1st Upwind)'];
    const cases: [string, number, { head: string[]; status: string[]; legs: string[]; runnerVmg: string }][] = [
      ['mid-race', T, { head: ['#3 Runner', '#2 Chaser', '#1 Winner'], status: ['+480m', '+95m', 'WINNER'], legs: first, runnerVmg: '10.00 kts' }],
      ['after every finish', T + 90000, {
        head: ['#3 Runner', '#2 Chaser', '#1 Winner'], status: ['+213m (+41s)', '+120m (+22s)', 'WINNER'], legs: [...first, 'Leg 2 (Run)'],
        runnerVmg: '4.20 kts',
      }],
      // Nobody has finished: the first boat leads, it has not won.
      ['before the first finish', T - 60000, {
        head: ['#2 Runner', '#1 Chaser', '#3 Winner'], status: ['+480m', 'Leader', '+700m'], legs: first, runnerVmg: '10.00 kts',
      }],
    ];
    for (const [when, playhead, expected] of cases) {
      service.currentTs = playhead;
      const winnerDone = playhead >= T - 5000;
      publish({ ...fleet, Winner: { ...fleet.Winner, leg: winnerDone ? 5 : 4, dtm: winnerDone ? 0 : 400, dtldr: winnerDone ? 0 : 700 } });
      expect(grid(), when).toEqual(expected);
    }
  });

  it('keeps the element under the pointer through a tick that changes the card figures', () => {
    const { publish, store } = setup();
    store.set('isCourseVerified', true);
    publish(fleetOf(boat('A', '1', { dtm: 500 }), boat('B', '2', { dtm: 600 })));
    const pressed = document.querySelector('[data-sail="A"] .stat-val')!;
    const f = store.get('fleet');
    publish({ ...f, A: { ...f.A, dtm: 480, sog: 6.4 } });
    expect(pressed.isConnected).toBe(true);
    expect(document.querySelector('[data-sail="A"]')!.textContent).toContain('480 m');
  });
});

describe('patchHtml', () => {
  it('changes only the nodes that differ and skips markup already in place', () => {
    const el = document.createElement('div');
    patchHtml(el, '<button id="b">Go</button><span>1</span>');
    const button = el.querySelector('button');
    expect(patchHtml(el, '<button id="b">Go</button><span>2</span>')).toBe(true);
    expect(el.querySelector('button')).toBe(button);
    expect(el.textContent).toBe('Go2');
    expect(patchHtml(el, '<button id="b">Go</button><span>2</span>')).toBe(false);
    patchHtml(el, '<button id="c" disabled>Go</button>');
    expect(el.querySelector('button')).toBe(button);
    expect(el.innerHTML).toBe('<button id="c" disabled="">Go</button>');
    patchHtml(el, '<a>x</a>');
    expect(el.innerHTML).toBe('<a>x</a>');
  });
});

describe('patchTree', () => {
  it('keeps elements whose tag stays, updates attributes and texts, grows and shrinks the lists', () => {
    const el = document.createElement('div');
    el.innerHTML = '<p>left over</p>';
    patchTree(el, [h('button', { id: 'b', class: 'x' }, 'Go'), h('span', null, '1')]);
    expect(el.innerHTML).toBe('<button id="b" class="x">Go</button><span>1</span>');
    const button = el.querySelector('button');
    patchTree(el, [h('button', { id: 'b', title: '<t>' }, 'Go', h('b', null, '!')), h('span', null, '2'), 'tail']);
    expect(el.querySelector('button')).toBe(button);
    expect(el.innerHTML).toBe('<button id="b" title="<t>">Go<b>!</b></button><span>2</span>tail');
    patchTree(el, [h('button', { id: 'b' }, 'Go'), h('em', null, '<i>')]);
    expect(el.querySelector('button')).toBe(button);
    expect(el.innerHTML).toBe('<button id="b">Go</button><em>&lt;i&gt;</em>');
    patchTree(el, []);
    expect(el.innerHTML).toBe('');
  });
});
