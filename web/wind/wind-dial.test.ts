// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { quietStore, MemoryStorage } from '../playback/test-harness';
import type { WindSample } from '../core/wind-records';
import { WIND_ARROW_ON_KEY, WIND_ARROW_POS_KEY, clampPosition, dialPoint, dialView, installWindArrow } from './wind-dial';

const step = (tSec: number, twdTacks?: number, twsKn: number | null = null, more: Partial<WindSample> = {}) =>
  ({ tSec, twdTacks, twsKn, twsTrusted: true, ...more }) as WindSample;

describe('dialView', () => {
  const series = [step(0, 250), step(300, 252), step(600, 251.9), step(900, 262, 11.6), step(1200, 249, 9.4, { twsTrusted: false, twsWhy: 'pinching' })];
  const dw = (twd: number | null = 250, s = series) => ({ ok: true, twd, series: s });

  it.each([
    [252, { direction: 252, text: '252°', deltaText: '+2° right' }, null],
    [251.9, null, 'steady for the next 5 min'],
    [248, { direction: 248, text: '248°', deltaText: '-2° left' }, null],
  ])('a step 5 min ahead at %s° against 250° now', (ahead, needle, steady) => {
    const v = dialView(dw(250, [step(0, 250), step(300, ahead)]), 0);
    expect(v.ahead).toEqual(needle);
    expect(v.steadyText).toBe(steady);
  });

  it('leaves the look-ahead empty when nothing lies near five minutes on', () => {
    const v = dialView(dw(250, [step(-400, 250), step(1200, 270)]), 0);
    expect([v.ahead, v.steadyText]).toEqual([null, null]);
  });

  it.each([
    [255, '▲ +5° veered', '#fbbf24'],
    [250.5, '· +1° steady', '#94a3b8'],
    [249.4, '▼ -1° backed', '#94a3b8'],
    [244.9, '▼ -5° backed', '#fbbf24'],
  ])('a step at %s° against a mean of 250° reads %j', (dir, text, color) => {
    expect(dialView(dw(250, [step(0, dir)]), 0).shift).toEqual({ text, color });
  });

  it('has no shift line without a race mean, and goes stale 421 s from every step', () => {
    expect(dialView(dw(null), 0).shift).toBeNull();
    const far = dialView(dw(250, [step(0, 250)]), 421);
    expect(far).toMatchObject({ stale: true, twdText: '—', staleText: 'no tacks near this time', ahead: null, badge: 'DERIVED' });
    expect(dialView(dw(250, [step(0, 250)]), 420).stale).toBe(false);
  });

  it('looks ahead to the left, and shows the speed badge with its tooltip', () => {
    const v = dialView(dw(), 900);
    expect(v.twdText).toBe('262°');
    expect(v.ahead).toEqual({ direction: 249, text: '249°', deltaText: '-13° left' });
    expect([v.badge, v.badgeTitle]).toEqual(['12 kn', 'Wind speed via the class polar, ±2 kn']);
    const later = dialView(dw(), 1200);
    expect([later.badge, later.badgeTitle]).toEqual(['~9 kn', 'Wind speed not cross-checked here: pinching']);
    const noWhy = dialView(dw(250, [step(0, 250, 8, { twsTrusted: false })]), 0);
    expect(noWhy.badgeTitle).toBe('Wind speed not cross-checked here: the two routes disagree');
    expect(dialView(dw(), 0).badgeTitle).toBe('Direction derived from the fleet’s tacks. No wind sensor.');
  });

  it('draws true north up and keeps a position inside the viewport', () => {
    expect(dialPoint(0, 104)).toEqual(['120.0', '16.0']);
    expect(dialPoint(90, 74)).toEqual(['194.0', '120.0']);
    expect(clampPosition(5000, -30, 210, 300, 1280, 800)).toEqual({ left: 1070, top: 0 });
    expect(clampPosition(40, 50, 210, 300, 1280, 800)).toEqual({ left: 40, top: 50 });
  });
});

describe('installWindArrow', () => {
  const GUN = Date.UTC(2026, 5, 1, 12);
  const derived = { ok: true, twd: 250, series: [step(0, 256, 11.2), step(300, 262)] };

  beforeEach(() => {
    vi.useFakeTimers({ now: 5_000_000 });
    document.body.innerHTML = '<header><div class="header-actions"><button id="dual-monitor-btn">Monitor</button><button id="x">x</button></div></header>';
  });
  afterEach(() => {
    vi.useRealTimers();
    delete (window as { __windArrowReset?: unknown }).__windArrowReset;
  });

  function install(storage = new MemoryStorage()) {
    const store = quietStore();
    const service = { currentTs: 0 };
    const api = installWindArrow({ store, streamService: service, document, window, storage })!;
    const $ = (id: string) => document.getElementById(id) as HTMLElement;
    return { store, service, api, storage, $ };
  }

  it('installs once, with its button right after the monitor button', () => {
    const { api } = install();
    expect(api).toBeDefined();
    expect(installWindArrow({ store: quietStore(), document, window, storage: null })).toBeUndefined();
    expect(document.querySelectorAll('#wind-arrow-dial')).toHaveLength(1);
    expect([...document.querySelector('.header-actions')!.children].map((b) => b.id)).toEqual(['dual-monitor-btn', 'wind-arrow-btn', 'x']);
  });

  it('stays hidden while switched on without derived wind, and shows as soon as the wind is derived', () => {
    const { store, $, storage } = install();
    $('wind-arrow-btn').click();
    expect(storage.getItem(WIND_ARROW_ON_KEY)).toBe('on');
    store.set('raceInfo', { gunTs: GUN, currentTs: GUN + 10000 });
    expect($('wind-arrow-dial').style.display).toBe('none');
    store.set('derivedWind', derived as never);
    expect($('wind-arrow-dial').style.display).toBe('block');
    expect($('wa-twd').textContent).toBe('256°');
    expect($('wa-shift').textContent).toBe('▲ +6° veered vs mean');
    expect($('wa-ahead-txt').textContent).toBe('in 5 min: 262° (+6° right)');
    expect($('wa-badge').textContent).toBe('11 kn');
    $('wa-close').click();
    expect($('wind-arrow-dial').style.display).toBe('none');
    expect(storage.getItem(WIND_ARROW_ON_KEY)).toBe('off');
  });

  it('follows the playhead at most once a second and still draws the last move', () => {
    const storage = new MemoryStorage();
    storage.setItem(WIND_ARROW_ON_KEY, 'on');
    const { store, service, $ } = install(storage);
    store.set('raceInfo', { gunTs: GUN, currentTs: GUN });
    store.set('derivedWind', derived as never);
    expect($('wa-twd').textContent).toBe('256°');
    service.currentTs = GUN + 300000;
    store.set('raceInfo', { gunTs: GUN, currentTs: GUN + 300000 });
    store.set('raceInfo', { gunTs: GUN, currentTs: GUN + 300000 });
    expect($('wa-twd').textContent).toBe('256°');
    vi.advanceTimersByTime(1000);
    expect($('wa-twd').textContent).toBe('262°');
    service.currentTs = GUN + 300000 + 421000;
    store.set('activeRaceIndex', 1);
    expect($('wa-twd').textContent).toBe('—');
    expect($('wa-shift').textContent).toBe('no tacks near this time');
    expect($('wa-now-line').style.opacity).toBe('0.25');
  });

  it('is dragged by its handle only, kept inside the viewport, and remembers where it was let go', () => {
    const { $, storage } = install();
    const dial = $('wind-arrow-dial');
    $('wa-twd').dispatchEvent(new MouseEvent('mousedown', { clientX: 10, clientY: 10, bubbles: true }));
    window.dispatchEvent(new MouseEvent('mouseup', { clientX: 50, clientY: 50 }));
    expect(storage.getItem(WIND_ARROW_POS_KEY)).toBeNull();
    const box = dial.getBoundingClientRect();
    $('wa-drag').dispatchEvent(new MouseEvent('mousedown', { clientX: box.left + 10, clientY: box.top + 10, bubbles: true }));
    window.dispatchEvent(new MouseEvent('mousemove', { clientX: 100, clientY: 200 }));
    expect([dial.style.left, dial.style.top, dial.style.right]).toEqual(['90px', '190px', 'auto']);
    window.dispatchEvent(new MouseEvent('mouseup', { clientX: 99999, clientY: 210 }));
    const want = { left: window.innerWidth - 210, top: 200 };
    expect(JSON.parse(storage.getItem(WIND_ARROW_POS_KEY)!)).toEqual(want);
    expect(dial.style.left).toBe(`${want.left}px`);
    window.dispatchEvent(new MouseEvent('mousemove', { clientX: 10, clientY: 10 }));
    expect(dial.style.left).toBe(`${want.left}px`);
  });

  it('pulls a stored position back into the viewport, and forgets it on reset', () => {
    const storage = new MemoryStorage();
    storage.setItem(WIND_ARROW_POS_KEY, JSON.stringify({ left: 99999, top: -50 }));
    storage.setItem(WIND_ARROW_ON_KEY, 'on');
    const { $ } = install(storage);
    const dial = $('wind-arrow-dial');
    expect(parseFloat(dial.style.left)).toBeLessThanOrEqual(window.innerWidth - 210);
    expect(parseFloat(dial.style.left)).toBeGreaterThanOrEqual(0);
    expect(dial.style.top).toBe('0px');
    (window as unknown as { __windArrowReset: () => void }).__windArrowReset();
    expect(dial.style.left).toBe('');
    expect([dial.style.right, dial.style.top]).toEqual(['24px', '180px']);
    expect(storage.getItem(WIND_ARROW_POS_KEY)).toBeNull();
    expect(storage.getItem(WIND_ARROW_ON_KEY)).toBe('on');
  });
});
