// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { MemoryStorage, quietStore } from '../playback/test-harness';
import type { SessionWindow } from '../core/race-records';
import type { DerivedWind } from '../core/wind-records';
import {
  BAR_POS_KEY,
  OLD_BAR_POS_KEY,
  restoredBarPlace,
  setupMonitorMode,
  timerText,
  windBoxHtml,
  windowDirty,
  windowLengthText,
  type MonitorHost,
} from './monitor-mode';

const GUN = 1_760_000_000_000;

describe('monitor bar texts', () => {
  it.each([
    [GUN - 75_000, '-01:15'],
    [GUN + 3_725_000, '+62:05'],
    [GUN, '+00:00'],
    [GUN - 400, '-00:00'],
  ])('clock at %s reads %s', (p, text) => expect(timerText(p, GUN)).toBe(text));

  it.each([
    [null, null, false],
    [null, { start: 1, stop: 2 }, true],
    [{ start: 1, stop: 2 }, null, true],
    [{ start: 1, stop: 2 }, { start: 1, stop: 2 }, false],
    [{ start: 1, stop: 2 }, { start: 1, stop: 3 }, true],
  ])('stored %o and current %o: dirty %s', (s, c, dirty) => expect(windowDirty(s, c)).toBe(dirty));

  it.each([
    [{ start: GUN, stop: GUN + 605_000 }, false, '10:05'],
    [{ start: GUN, stop: GUN + 605_000 }, true, '10:05 *'],
    [{ start: 0, stop: GUN }, true, ''],
    [{ start: GUN, stop: GUN }, false, ''],
    [null, true, ''],
  ])('window %o (dirty %s) reads "%s"', (w, dirty, text) => expect(windowLengthText(w, dirty)).toBe(text));

  it.each([
    // stored text, bar width, viewport, expected place
    ['{"left":3000,"top":100}', 400, [1200, 800], { left: 1080, top: 100 }],
    ['{"left":-900,"top":2000}', 0, [1200, 800], { left: -780, top: 760 }],
    ['{"left":10,"top":-5}', 400, [1200, 800], { left: 10, top: 0 }],
    ['{"left":"10","top":5}', 400, [1200, 800], null],
    ['{"left":1e999,"top":5}', 400, [1200, 800], null],
    ['nope', 400, [1200, 800], null],
    [null, 400, [1200, 800], null],
  ] as const)('restores %s', (text, w, [vw, vh], place) => expect(restoredBarPlace(text, w, vw, vh)).toEqual(place));
});

describe('windBoxHtml', () => {
  const dw = (steps: object[], twd = 200): DerivedWind => ({ ok: true, twd, tacks: 0, gybes: 0, series: steps }) as DerivedWind;
  const text = (html: string | null) => {
    const d = document.createElement('div');
    d.innerHTML = html ?? '';
    return { text: d.textContent, html };
  };

  it.each([
    ['a shifted, cross-checked step', [{ tSec: 100, twdTacks: 206, twsKn: 11.26, twsTrusted: true }], 'TWD 206° ▲+6°TWS 11.3 kn · NO SENSOR'],
    ['a small backing', [{ tSec: 100, twdTacks: 199.4, twsKn: 9, twsTrusted: true }], 'TWD 199° ▼-1°TWS 9.0 kn · NO SENSOR'],
    ['a speed not cross-checked', [{ tSec: 100, twdTacks: 200.2, twsKn: 9, twsTrusted: false }], 'TWD 200° ·+0°TWS ~9.0 kn · NO SENSOR'],
    ['a step too far away', [{ tSec: 600, twdTacks: 210, twsKn: 9, twsTrusted: true }], 'TWD —TWS — · NO SENSOR'],
    ['equally near steps: the first', [{ tSec: 0, twdTacks: 190, twsKn: 9, twsTrusted: true }, { tSec: 200, twdTacks: 210, twsKn: 9, twsTrusted: true }], 'TWD 190° ▼-10°TWS 9.0 kn · NO SENSOR'],
  ])('%s', (_, steps, expected) => {
    expect(text(windBoxHtml(dw(steps), GUN, GUN + 100_000)).text).toBe(expected);
  });

  it('titles an unchecked speed with its reason, escaped', () => {
    const html = windBoxHtml(dw([{ tSec: 0, twdTacks: 200, twsKn: 9, twsTrusted: false, twsWhy: 'gap "2.4" kn' }]), GUN, GUN);
    expect(html).toContain('title="gap &quot;2.4&quot; kn"');
    expect(windBoxHtml(dw([{ tSec: 0, twdTacks: 200, twsKn: 9, twsTrusted: false }]), GUN, GUN)).toContain('title="not cross-checked"');
  });

  it.each([
    ['no wind', null, GUN, GUN],
    ['a wind that is not ok', { ok: false, series: [{ tSec: 0, twdTacks: 1 }] }, GUN, GUN],
    ['no gun', { ok: true, series: [{ tSec: 0, twdTacks: 1 }] }, null, GUN],
    ['no step with a direction', { ok: true, series: [{ tSec: 0, twsKn: 3 }] }, GUN, GUN],
  ])('is hidden with %s', (_, w, gun, p) => expect(windBoxHtml(w as DerivedWind, gun, p)).toBeNull());
});

describe('setupMonitorMode', () => {
  beforeEach(() => vi.useFakeTimers({ now: GUN }));
  afterEach(() => {
    vi.useRealTimers();
    document.body.innerHTML = '';
    document.body.className = '';
  });

  function setup(options: { host?: MonitorHost | null; stored?: SessionWindow | null } = {}) {
    document.body.innerHTML = '<header></header><button id="dual-monitor-btn"></button><div id="map-container"></div>';
    const store = quietStore();
    store.set('timeRange', { min: GUN - 180_000, max: GUN + 820_000 });
    store.set('raceInfo', { gunTs: GUN, currentTs: GUN + 100_000 });
    let storedWindow = options.stored ?? null;
    const svc = {
      currentTs: GUN + 100_000,
      maxTs: GUN + 820_000,
      isPlaying: false,
      seek: vi.fn((ts: number) => (svc.currentTs = ts)),
      startPlayback: vi.fn(),
      stop: vi.fn(),
      setSpeed: vi.fn(),
      loadSessionWindow: () => storedWindow,
      saveSessionWindow: vi.fn((w: SessionWindow | null) => (storedWindow = w)),
      recalculateCourse: vi.fn(async () => {}),
    };
    const storage = new MemoryStorage();
    storage.setItem(OLD_BAR_POS_KEY, '{}');
    const lb = { show: vi.fn(), hide: vi.fn() };
    const sp = { toggle: vi.fn(), hide: vi.fn() };
    const global: Record<string, unknown> = { __fsLeaderboard: lb, __fsStartPanel: sp };
    const resizeMap = vi.fn();
    const warn = vi.fn();
    const mode = setupMonitorMode(
      {
        document, window, store: store as never, streamService: svc, host: () => options.host ?? null, resizeMap,
        storage: () => storage, global, setTimeout: (fn, ms) => setTimeout(fn, ms), console: { warn },
      },
      document.getElementById('dual-monitor-btn'),
    );
    const $ = (id: string) => document.getElementById(id) as HTMLElement;
    return { store, svc, storage, lb, sp, global, resizeMap, warn, mode, $ };
  }

  it('turns on from the Monitor button without a host, and off by Escape', async () => {
    const { mode, lb, sp, resizeMap, warn, storage, $ } = setup();
    expect(storage.getItem(OLD_BAR_POS_KEY)).toBeNull();
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    await vi.runAllTimersAsync();
    expect(lb.hide).not.toHaveBeenCalled();

    $('dual-monitor-btn').click();
    await vi.runAllTimersAsync();
    expect(warn.mock.calls[0][0]).toBe('Native fullscreen unavailable');
    expect(mode.isOn()).toBe(true);
    expect(document.body.classList.contains('map-expanded')).toBe(true);
    expect($('fs-control-bar').style.display).toBe('flex');
    expect(lb.show).toHaveBeenCalledTimes(1);
    expect(resizeMap).toHaveBeenCalledTimes(1);
    expect($('fs-timer').textContent).toBe('+01:40');
    expect(($('fs-slider') as HTMLInputElement).value).toBe('280');
    expect(($('fs-slider') as HTMLInputElement).style.getPropertyValue('--fill')).toBe('28%');

    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    await vi.runAllTimersAsync();
    expect(mode.isOn()).toBe(false);
    expect(lb.hide).toHaveBeenCalledTimes(1);
    expect(sp.hide).toHaveBeenCalledTimes(1);
    expect($('fs-control-bar').style.display).toBe('none');
    expect(resizeMap).toHaveBeenCalledTimes(2);
  });

  it('follows the host: asks full screen, and turns on and off with its resize events', async () => {
    let fullscreen = false;
    let onResize: () => void = () => {};
    const host: MonitorHost = {
      isFullscreen: vi.fn(async () => fullscreen),
      setFullscreen: vi.fn(async (on: boolean) => void (fullscreen = on)),
      onResized: vi.fn(async (cb: () => void) => ((onResize = cb), () => {})),
    };
    const { mode, $ } = setup({ host });
    await vi.runAllTimersAsync();
    $('dual-monitor-btn').click();
    await vi.runAllTimersAsync();
    expect(host.setFullscreen).toHaveBeenCalledWith(true);
    expect(mode.isOn()).toBe(true);
    // The window leaves full screen by its own controls.
    fullscreen = false;
    onResize();
    await vi.runAllTimersAsync();
    expect(mode.isOn()).toBe(false);
    fullscreen = true;
    onResize();
    await vi.runAllTimersAsync();
    expect(mode.isOn()).toBe(true);
    $('fs-exit').click();
    await vi.runAllTimersAsync();
    expect(host.setFullscreen).toHaveBeenLastCalledWith(false);
    expect(mode.isOn()).toBe(false);
  });

  it('drives the playback service from its buttons, slider and speed choice', () => {
    const { mode, svc, store, sp, $ } = setup();
    mode.apply(true);
    $('fs-back5').click();
    expect(svc.seek).toHaveBeenLastCalledWith(GUN + 95_000);
    $('fs-fwd5').click();
    expect(svc.seek).toHaveBeenLastCalledWith(GUN + 100_000);
    $('fs-play').click();
    expect(svc.startPlayback).toHaveBeenCalledWith(false);
    svc.isPlaying = true;
    $('fs-play').click();
    expect(svc.stop).toHaveBeenCalled();
    store.set('isPlaying', true);
    expect($('fs-play').textContent).toBe('⏸');
    const speed = $('fs-speed') as HTMLSelectElement;
    speed.value = '20';
    speed.dispatchEvent(new Event('change'));
    expect(svc.setSpeed).toHaveBeenCalledWith(20);
    $('fs-start').click();
    expect(sp.toggle).toHaveBeenCalledTimes(1);

    // Held slider: the playhead moves it no more until it is released.
    const slider = $('fs-slider') as HTMLInputElement;
    slider.value = '500';
    slider.dispatchEvent(new Event('input'));
    expect(svc.seek).toHaveBeenLastCalledWith(GUN - 180_000 + 500_000);
    expect(slider.style.getPropertyValue('--fill')).toBe('50%');
    store.set('raceInfo', { gunTs: GUN, currentTs: GUN + 600_000 });
    svc.currentTs = GUN + 600_000;
    store.set('fleet', {});
    expect(slider.value).toBe('500');
    slider.dispatchEvent(new Event('change'));
    store.set('fleet', {});
    expect(slider.value).toBe('780');
    expect(slider.style.getPropertyValue('--fill')).toBe('78%');
  });

  it.each([
    // playhead, maxTs, current window, button, applied window
    [GUN + 100_000, GUN + 820_000, null, 'fs-session-start', { start: GUN + 100_000, stop: GUN + 820_000 }],
    [GUN + 100_000, 0, null, 'fs-session-start', { start: GUN + 100_000, stop: GUN + 700_000 }],
    [GUN + 820_000, GUN + 820_000, null, 'fs-session-start', undefined],
    [GUN + 100_000, GUN + 820_000, { start: GUN, stop: GUN + 50_000 }, 'fs-session-start', undefined],
    [GUN + 100_000, GUN + 820_000, null, 'fs-session-stop', { start: 0, stop: GUN + 100_000 }],
    [GUN + 100_000, GUN + 820_000, { start: GUN, stop: GUN + 500_000 }, 'fs-session-stop', { start: GUN, stop: GUN + 100_000 }],
    // No race on screen: nothing to trim at.
    [0, 0, null, 'fs-session-start', undefined],
  ])('playhead %s, end %s, window %o: %s applies %o', async (p, maxTs, win, button, applied) => {
    const { svc, store, $ } = setup();
    svc.currentTs = p;
    svc.maxTs = maxTs;
    store.set('sessionWindow', win);
    $(button).click();
    await vi.runAllTimersAsync();
    if (applied) {
      expect(store.get('sessionWindow')).toEqual(applied);
      expect(svc.recalculateCourse).toHaveBeenCalledTimes(1);
    } else {
      expect(svc.recalculateCourse).not.toHaveBeenCalled();
    }
  });

  it('saves, discards and unsaves a trimmed window', async () => {
    const { svc, store, $ } = setup();
    $('fs-session-start').click();
    await vi.runAllTimersAsync();
    expect($('fs-session-actions').style.display).toBe('inline-flex');
    expect($('fs-session-len').textContent).toBe('12:00 *');
    expect($('fs-session-unsave').style.display).toBe('none');
    $('fs-session-save').click();
    expect(svc.saveSessionWindow).toHaveBeenCalledWith({ start: GUN + 100_000, stop: GUN + 820_000 });
    expect($('fs-session-actions').style.display).toBe('none');
    expect($('fs-session-unsave').style.display).toBe('');
    expect($('fs-session-len').textContent).toBe('12:00');

    svc.currentTs = GUN + 400_000;
    $('fs-session-stop').click();
    await vi.runAllTimersAsync();
    expect($('fs-session-len').textContent).toBe('5:00 *');
    $('fs-session-cancel').click();
    await vi.runAllTimersAsync();
    expect(store.get('sessionWindow')).toEqual({ start: GUN + 100_000, stop: GUN + 820_000 });

    $('fs-session-unsave').click();
    await vi.runAllTimersAsync();
    expect(svc.saveSessionWindow).toHaveBeenLastCalledWith(null);
    expect(store.get('sessionWindow')).toBeNull();
    expect($('fs-session-unsave').style.display).toBe('none');
    expect($('fs-session-len').textContent).toBe('');
  });

  it('shows milestone markers that seek and tip their names for 2.5 s', async () => {
    const { store, svc, $ } = setup();
    store.set('raceMilestones', [{ name: 'Start <Gun>', ts: GUN }, { name: 'Late', ts: GUN + 5_000_000 }]);
    const markers = [...document.querySelectorAll<HTMLElement>('#fs-milestones .fs-ms')];
    expect(markers.map((m) => [m.textContent, m.dataset.pct])).toEqual([['1', '18'], ['2', '100']]);
    markers[0].click();
    expect(svc.seek).toHaveBeenCalledWith(GUN);
    expect($('fs-ms-tip').textContent).toBe('Start <Gun>');
    expect($('fs-ms-tip').style.display).toBe('');
    await vi.advanceTimersByTimeAsync(2400);
    expect($('fs-ms-tip').style.display).toBe('');
    await vi.advanceTimersByTimeAsync(200);
    expect($('fs-ms-tip').style.display).toBe('none');
    store.set('raceMilestones', []);
    expect(document.querySelectorAll('#fs-milestones .fs-ms').length).toBe(0);
  });

  it('minimises to the essentials and, expanded, shows the wind box only when there is wind', () => {
    const { mode, store, $ } = setup();
    store.set('races', [{}, {}, {}] as never);
    store.set('activeRaceIndex', 1);
    store.set('regattaInfo', { class: 'J/70', venue: '<Kiel>' } as never);
    mode.apply(true);
    expect($('fs-info').textContent).toBe('Race 2 of 3J/70 · <Kiel>');
    const min = $('fs-min');
    min.click();
    expect(min.textContent).toBe('▸');
    expect($('fs-back5').style.display).toBe('none');
    expect($('fs-info').style.display).toBe('');
    expect(($('fs-control-bar').querySelector('.fs-row2') as HTMLElement).style.display).toBe('none');
    min.click();
    expect($('fs-back5').style.display).toBe('');
    expect($('fs-wind').style.display).toBe('none');
    store.set('derivedWind', { ok: true, twd: 200, tacks: 0, gybes: 0, series: [{ tSec: 100, twdTacks: 200, twsKn: 9, twsTrusted: true }] } as never);
    expect($('fs-wind').style.display).toBe('');
  });

  it('stores the dragged place and forgets it on reset', () => {
    const { storage, global, mode, $ } = setup();
    mode.apply(true);
    $('fs-drag').dispatchEvent(new MouseEvent('mousedown', { clientX: 10, clientY: 10, bubbles: true }));
    document.dispatchEvent(new MouseEvent('mousemove', { clientX: 30, clientY: 40 }));
    document.dispatchEvent(new MouseEvent('mouseup'));
    expect(JSON.parse(storage.getItem(BAR_POS_KEY)!)).toMatchObject({ left: expect.any(Number), top: expect.any(Number) });
    (global.__fsResetBar as () => void)();
    expect(storage.getItem(BAR_POS_KEY)).toBeNull();
    expect($('fs-control-bar').style.bottom).toBe('20px');
  });
});
