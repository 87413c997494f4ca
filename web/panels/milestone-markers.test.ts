// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { T0, at, fixes, harness, markTrack, showRace, tableOf, track } from '../playback/test-harness';
import type { Fleet } from '../core/race-records';
import { LiveStreamPanel } from './live-stream-panel';
import { milestoneMarkup, milestonePercent } from './milestone-markers';

describe('milestonePercent', () => {
  const range = { min: 1000, max: 3000 };
  it.each([
    [1000, 0],
    [1500, 25],
    [3000, 100],
    [500, 0],
    [9000, 100],
  ])('%i sits at %i per cent', (ts, p) => {
    expect(milestonePercent(ts, range)).toBe(p);
  });
});

describe('milestoneMarkup crowding', () => {
  const range = { min: 0, max: 100_000 };
  const widths = (...ts: number[]) => {
    const div = document.createElement('div');
    div.innerHTML = milestoneMarkup(ts.map((t, i) => ({ name: `M${i}`, ts: t })), range)!;
    return [...div.querySelectorAll<HTMLElement>('.milestone-dot')].map((d) => /width: min\([^;]*\);/.test(d.getAttribute('style')!));
  };
  it.each([
    // times, which markers narrow
    [[0, 50_000, 100_000], [false, false, false]],
    [[10_000, 12_000, 60_000], [true, true, false]],
    [[10_000, 10_000], [true, true]],
  ])('%j: a marker narrows only beside a close neighbour', (ts, narrowed) => {
    expect(widths(...ts)).toEqual(narrowed);
  });
});

describe('LiveStreamPanel milestones and distances', () => {
  beforeEach(() => {
    vi.useFakeTimers({ now: 5_000_000 });
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  const RANGE = { min: T0 - 180000, max: T0 + 3600000 };

  function setup() {
    document.body.innerHTML = '<div id="live-stream-container"></div>';
    const h = harness();
    new LiveStreamPanel('live-stream-container', {
      store: h.store, streamService: h.service, document, window, alert: () => {}, console: { log() {}, error() {} },
    });
    showRace(h, tableOf({ '2': track('DEN 2', fixes(600, (t) => ({ north: t, east: 0 }))) }), T0, RANGE);
    const dots = () => [...document.querySelectorAll<HTMLElement>('#ls-milestone-markers .milestone-dot')];
    const settle = () => vi.advanceTimersByTime(200);
    // The panel redraws on the clock's raceInfo write that follows each fleet write.
    const tick = () => {
      h.store.set('raceInfo', { ...h.store.get('raceInfo')! });
      settle();
    };
    return { h, dots, settle, tick };
  }

  it('places escaped markers, names them on hover and jumps to one on click', () => {
    const { h, dots, settle } = setup();
    h.store.set('raceMilestones', [
      { name: 'Early <b>"x"</b>', ts: T0 - 999999 },
      { name: 'Start Gun', ts: T0 },
    ]);
    settle();
    expect(dots().map((d) => [d.dataset.name, d.dataset.pct])).toEqual([
      ['Early <b>"x"</b>', '0'],
      ['Start Gun', `${(180000 / 3780000) * 100}`],
    ]);
    const tooltip = document.getElementById('ls-milestone-tooltip')!;
    dots()[0].dispatchEvent(new MouseEvent('mouseenter'));
    expect(tooltip.textContent).toBe('Early <b>"x"</b>');
    expect(tooltip.style.display).toBe('block');
    expect(tooltip.style.left).toBe(dots()[0].style.left);
    dots()[0].dispatchEvent(new MouseEvent('mouseleave'));
    expect(tooltip.style.display).toBe('none');

    const outer = vi.fn();
    document.getElementById('live-stream-container')!.addEventListener('click', outer);
    h.service.seek(T0 + 600000);
    dots()[1].click();
    expect(h.service.currentTs).toBe(T0);
    expect(h.store.get('zoomToLeader')).toBe(Date.now());
    expect(outer).not.toHaveBeenCalled();
  });

  it('keeps the markers in place while their markup is unchanged, and while milestones or range are missing', () => {
    const { h, dots, settle } = setup();
    h.store.set('raceMilestones', [{ name: 'Start Gun', ts: T0 }]);
    settle();
    const first = dots()[0];
    h.service.seek(T0 + 5000);
    settle();
    h.store.set('raceMilestones', null);
    settle();
    h.store.set('timeRange', { min: T0, max: T0 });
    settle();
    expect(dots()).toEqual([first]);
    h.store.set('timeRange', RANGE);
    h.store.set('raceMilestones', [{ name: 'Start Gun', ts: T0 }, { name: 'Finish', ts: T0 + 3600000 }]);
    settle();
    expect(dots().map((d) => d.dataset.name)).toEqual(['Start Gun', 'Finish']);
  });

  it('shows the distance rows while the line and top are known, and empties them when they are not', () => {
    const { h, tick } = setup();
    const block = document.getElementById('ls-distances')!;
    const content = document.getElementById('ls-dist-content')!;
    expect(block.style.display).toBe('none');
    const entry = (north: number, east: number, isMark = true) => ({ ...at(north, east), isMark }) as Fleet[string];
    h.store.set('fleet', { 'Race Committee': entry(0, 50, false), 'Pin end': entry(0, -50), 'Top Mark': entry(1000, 0) });
    tick();
    expect(block.style.display).toBe('block');
    const pairs = [...content.children].filter((r) => r.children.length === 2).map((r) => `${r.children[0].textContent} ${r.children[1].textContent}`);
    expect(pairs).toEqual(['Startline Length: 100m', 'Line Bias (Angle): 0.0° to -', 'Line Bias (Advantage): 0.0m', 'Start ➝ Top: 1000m']);

    h.service.boatTracks = tableOf({ '1': markTrack('Top Mark', 'top', { north: 1000, east: 0 }) });
    h.store.set('fleet', { 'Top Mark': entry(1000, 0) });
    tick();
    expect(block.style.display).toBe('none');
    expect(content.children.length).toBe(0);
  });
});
