// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Fleet } from '../core/race-records';
import { MemoryStorage, quietStore, fleetEntry as boat, fleetOf } from '../playback/test-harness';
import type { DistanceLine } from '../panels/course-distances';
import { FloatingDashboards, formatTimeGap } from './floating-dashboards';

const T = 1_760_000_000_000;


beforeEach(() => {
  vi.useFakeTimers({ now: T });
  document.body.innerHTML = '<div id="map-container" style="position: relative;"></div>';
});
afterEach(() => vi.useRealTimers());

function make(storage = new MemoryStorage(), lines: DistanceLine[] | null = null) {
  const store = quietStore();
  const distances = vi.fn(() => lines);
  const dash = new FloatingDashboards('map-container', {
    store,
    document,
    storage: () => storage,
    playhead: () => 0,
    courseDistances: distances,
  });
  return { store, storage, dash, distances };
}
const text = (id: string): string => document.getElementById(id)!.textContent ?? '';
const panel = (key: string): HTMLElement => document.getElementById(`floating-panel-${key}`)!;

describe('formatTimeGap', () => {
  it.each([
    [T - 65000, T, '-01:05'],
    [T + (61 * 60 + 5) * 1000 + 999, T, '+61:05'],
    [T, T, '+00:00'],
    [T + 5000, null, '+00:00'],
    [null, T, '+00:00'],
  ])('%s against %s', (ts, gun, expected) => {
    expect(formatTimeGap(ts, gun)).toBe(expected);
  });
});

describe('FloatingDashboards', () => {
  it('builds three panels at their default places with the waiting texts', () => {
    const { dash } = make();
    expect(dash.container.id).toBe('map-container');
    expect([...document.querySelectorAll('.floating-dashboard-panel')].map((p) => p.id)).toEqual([
      'floating-panel-time', 'floating-panel-distances', 'floating-panel-leader',
    ]);
    expect([panel('leader').style.top, panel('leader').style.right, panel('leader').style.left]).toEqual(['110px', '20px', '']);
    expect(text('floating-time-display')).toBe('+00:00');
    expect(text('floating-distances-content')).toBe('Calculating course distances...');
    expect(text('floating-leader-content')).toBe('Waiting for leading boat telemetry...');
  });

  it('goes into the page body when the container is missing, and reuses an existing wrapper', () => {
    document.body.innerHTML = '<div id="floating-dashboards-wrapper"></div>';
    const dash = new FloatingDashboards('nowhere', { store: quietStore(), document, storage: () => null });
    expect(dash.container).toBe(document.body);
    expect(document.querySelectorAll('#floating-dashboards-wrapper')).toHaveLength(1);
  });

  it('renders at most every 80 ms with one trailing render showing the latest clock', () => {
    const { store } = make();
    store.set('raceInfo', { gunTs: T, currentTs: T + 1000 });
    expect(text('floating-time-display')).toBe('+00:01');
    store.set('raceInfo', { gunTs: T, currentTs: T + 2000 });
    store.set('raceInfo', { gunTs: T, currentTs: T + 3000 });
    expect(text('floating-time-display')).toBe('+00:01');
    vi.advanceTimersByTime(80);
    expect(text('floating-time-display')).toBe('+00:03');
  });

  it('shows the distances read-out, or its missing-marks text', () => {
    const lines: DistanceLine[] = [
      { label: 'Startline Length:', value: '312m' },
      { label: 'Line Bias (Advantage):', value: '4.1m' },
      'divider',
      { label: 'Start ➝ Top:', value: '1204m' },
    ];
    const { store, distances } = make(new MemoryStorage(), lines);
    const frozen = { rc: { lat: 1, lon: 2 } };
    store.set('frozenCoursePositions', frozen as never);
    store.set('fleet', {});
    expect(distances).toHaveBeenLastCalledWith({}, frozen);
    const body = document.getElementById('floating-distances-content')!;
    expect([...body.querySelectorAll('b')].map((b) => [b.textContent, b.getAttribute('style')])).toEqual([
      ['312m', 'color: #ffffff;'],
      ['4.1m', 'color: #38bdf8;'],
      ['1204m', 'color: #ffffff;'],
    ]);
    document.body.innerHTML = '<div id="map-container"></div>';
    make().store.set('fleet', {});
    expect(text('floating-distances-content')).toBe('Mark telemetry not located yet...');
  });

  it('reads the course distances from the committee boat, pin and top mark by default', () => {
    const store = quietStore();
    new FloatingDashboards('map-container', { store, document, storage: () => null, playhead: () => 0 });
    store.set('fleet', fleetOf(
      boat('Race Committee', '1', { isRC: true, lat: 55.9, lon: 12.6 }),
      boat('Pin end', '2', { isMark: true, lat: 55.9, lon: 12.605 }),
      boat('Top Mark', '3', { isMark: true, lat: 55.91, lon: 12.6025 }),
    ));
    const rows = [...document.querySelectorAll('#floating-distances-content b')].map((b) => b.previousElementSibling!.textContent);
    expect(rows).toEqual(['Startline Length:', 'Line Bias (Angle):', 'Line Bias (Advantage):', 'Start ➝ Top:']);
  });

  it.each([
    ['no fleet', undefined, 'Waiting for leading boat telemetry...'],
    ['an empty fleet', {}, 'No active boats...'],
    ['a fleet of marks only', fleetOf(boat('Top Mark', '9', { isMark: true }), boat('Pin end', '8')), 'No active boats...'],
  ])('leader panel with %s', (_, fleet, expected) => {
    const { store, dash } = make();
    store.set('fleet', fleet as Fleet);
    dash.renderLeader();
    expect(text('floating-leader-content')).toBe(expected);
  });

  it('ranks the leader by the fleet score, writes only the score, and shows its figures', () => {
    const { store } = make();
    const a = boat('A', '1', { leg: 2, dtm: 300 });
    const b = boat('<B>', '2', { leg: 3, dtm: 900, vmg: -1.2, legVmg: 4.44, vmc: -2.26, sog: 7.25, cog: 181.6, color: '#abcdef' });
    store.set('raceInfo', { gunTs: T - 60000, currentTs: T });
    store.set('fleet', fleetOf(a, b, boat('Top Mark', '9', { isMark: true })));
    vi.advanceTimersByTime(80);
    expect([a.score, b.score, b.rank]).toEqual([80300, 70900, undefined]);
    const body = document.getElementById('floating-leader-content')!;
    expect(body.textContent).toBe('#1 <B>LEADERSOG / COG7.3 kts / 182°DTM900 mLDR DELTALeaderVMG / VMC4.4 / 2.3 kts');
    expect(body.querySelector('img, b')).toBeNull();
  });

  it('shows the leader\'s distance to the line before the start, in red over the line', () => {
    const { store } = make();
    store.set('raceInfo', { gunTs: T + 60000, currentTs: T });
    store.set('fleet', fleetOf(boat('A', '1', { leg: 0, dtlLine: -3.24 })));
    vi.advanceTimersByTime(80);
    const body = document.getElementById('floating-leader-content')!;
    expect(body.textContent).toContain('DTL-3.2 m');
    const red = [...body.querySelectorAll('span')].find((s) => s.textContent === '-3.2')!;
    expect(red.getAttribute('style')).toContain('#ef4444');
  });

  it('keeps the clock colour, rings the white swatch in sky blue, and remembers it', () => {
    const { storage, dash } = make();
    const white = document.querySelector<HTMLElement>('.color-swatch[title="White"]')!;
    white.click();
    expect(dash.timeColor).toBe('#ffffff');
    expect(storage.getItem('selvane_floating_time_color')).toBe('#ffffff');
    expect(white.style.boxShadow).toContain('#38bdf8');
    expect(document.querySelector<HTMLElement>('.color-swatch[title="Green"]')!.style.boxShadow).toBe('none');
    document.body.innerHTML = '<div id="map-container"></div>';
    const again = make(storage).dash;
    expect(again.timeColor).toBe('#ffffff');
    expect(document.getElementById('floating-time-display')!.style.color).toMatch(/#ffffff|rgb\(255, 255, 255\)/);
  });

  it('minimises by the button or a double click, and comes back minimised after a reload', () => {
    const { storage } = make();
    const button = panel('distances').querySelector<HTMLButtonElement>('.btn-min-max')!;
    expect([button.textContent, button.title]).toEqual(['−', 'Minimize']);
    button.click();
    expect(storage.getItem('selvane_dash_min_distances')).toBe('true');
    expect(panel('distances').querySelector<HTMLElement>('.floating-panel-body')!.style.display).toBe('none');
    panel('time').querySelector('.floating-panel-header')!.dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));
    expect(storage.getItem('selvane_dash_min_time')).toBe('true');
    document.body.innerHTML = '<div id="map-container"></div>';
    make(storage);
    const again = panel('distances').querySelector<HTMLButtonElement>('.btn-min-max')!;
    expect([again.textContent, again.title]).toEqual(['+', 'Maximize']);
  });

  it('stores a dragged panel by its left offset, clamped inside the container, and places it there after a reload', () => {
    const { storage } = make();
    const container = document.getElementById('map-container')!;
    Object.defineProperty(container, 'clientWidth', { value: 1000 });
    Object.defineProperty(container, 'clientHeight', { value: 600 });
    const leader = panel('leader');
    Object.defineProperty(leader, 'offsetWidth', { value: 320 });
    const header = leader.querySelector('.floating-panel-header')!;
    header.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, clientX: 0, clientY: 0, cancelable: true }));
    window.dispatchEvent(new MouseEvent('mousemove', { clientX: 5000, clientY: 5000 }));
    window.dispatchEvent(new MouseEvent('mouseup'));
    expect(JSON.parse(storage.getItem('selvane_dash_pos_leader')!)).toEqual({ top: '560px', left: '680px', width: '320px' });
    document.body.innerHTML = '<div id="map-container"></div>';
    make(storage);
    expect([panel('leader').style.left, panel('leader').style.right, panel('leader').style.top]).toEqual(['680px', '20px', '560px']);
  });

  it.each([
    ['a tall map keeps it below the clock', 900, ['360px', '20px']],
    ['a short map puts it beside the clock', 631, ['210px', '292px']],
  ])('fits the course distances inside the map: %s', (_name, height, place) => {
    const { dash } = make();
    Object.defineProperty(dash.container, 'clientHeight', { value: height });
    Object.defineProperty(panel('distances'), 'offsetHeight', { value: 300 });
    dash.fitDistances();
    expect([panel('distances').style.top, panel('distances').style.left]).toEqual(place);
  });

  it('leaves dragged distances where the user put them, until the panels are reset', () => {
    const storage = new MemoryStorage();
    storage.setItem('selvane_dash_pos_distances', JSON.stringify({ top: '500px', left: '40px', width: '310px' }));
    const { dash } = make(storage);
    Object.defineProperty(dash.container, 'clientHeight', { value: 631 });
    Object.defineProperty(panel('distances'), 'offsetHeight', { value: 300 });
    dash.fitDistances();
    expect([panel('distances').style.top, panel('distances').style.left]).toEqual(['500px', '40px']);
    dash.resetPositions();
    expect([panel('distances').style.top, panel('distances').style.left]).toEqual(['210px', '292px']);
  });

  it('ignores a stored placement that does not parse', () => {
    const storage = new MemoryStorage();
    storage.setItem('selvane_dash_pos_time', '{not json');
    make(storage);
    expect(panel('time').style.top).toBe('210px');
  });

  it('resets every panel to its default, expanded, with nothing left in storage', () => {
    const storage = new MemoryStorage();
    storage.setItem('selvane_dash_pos_leader', JSON.stringify({ top: '300px', left: '400px', width: '320px' }));
    storage.setItem('selvane_dash_min_time', 'true');
    const { dash } = make(storage);
    dash.resetPositions();
    expect([...storage.data.keys()].filter((k) => k.startsWith('selvane_dash_'))).toEqual([]);
    expect([panel('leader').style.top, panel('leader').style.left, panel('leader').style.right]).toEqual(['110px', '', '20px']);
    expect(panel('time').querySelector('.btn-min-max')!.textContent).toBe('−');
    expect(dash.panels.get('time')!.isMinimized).toBe(false);
  });

  it('hides and shows the panels as a whole, and answers nothing without the wrapper', () => {
    const { dash } = make();
    expect(dash.toggleVisibility()).toBe(false);
    expect(document.getElementById('floating-dashboards-wrapper')!.style.display).toBe('none');
    expect(dash.toggleVisibility(true)).toBe(true);
    document.getElementById('floating-dashboards-wrapper')!.remove();
    expect(dash.toggleVisibility()).toBeUndefined();
  });

  it('survives a storage that refuses', () => {
    const storage = new MemoryStorage();
    storage.failReads = true;
    storage.failWrites = true;
    const { dash } = make(storage);
    expect(() => dash.setTimeColor('#ef4444')).not.toThrow();
    expect(() => dash.resetPositions()).not.toThrow();
  });
});
