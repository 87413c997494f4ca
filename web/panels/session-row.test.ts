// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { T0, fixes, harness, showRace, tableOf, track } from '../playback/test-harness';
import { LiveStreamPanel } from './live-stream-panel';
import {
  START_AFTER_STOP_ALERT,
  STOP_BEFORE_START_ALERT,
  raceCountText,
  sessionReadout,
  sessionUnsaved,
  windowFromStart,
  windowFromStop,
} from './session-row';

const W = (start: number, stop: number) => ({ start, stop });

describe('session window rules', () => {
  it.each([
    [null, null, false],
    [W(1, 2), null, true],
    [null, W(1, 2), true],
    [W(1, 2), W(1, 2), false],
    [W(1, 3), W(1, 2), true],
    [W(0, 2), W(1, 2), true],
  ])('edited %j against stored %j: unsaved %s', (edited, stored, unsaved) => {
    expect(sessionUnsaved(edited, stored)).toBe(unsaved);
  });

  it.each([
    [W(T0, T0 + 2525_000), true, '42:05 *'],
    [W(T0, T0 + 2525_000), false, '42:05'],
    [W(T0, T0 + 59_499), false, '0:59'],
    [W(T0, T0 + 59_500), false, '1:00'],
    [W(0, T0), true, ''],
    [W(T0, T0), true, ''],
    [null, true, ''],
  ])('readout of %j (unsaved %s) is %j', (edited, unsaved, text) => {
    expect(sessionReadout(edited, unsaved)).toBe(text);
  });

  it.each([
    ['the edited stop', T0, W(T0 - 100, T0 + 50), T0 + 999, W(T0, T0 + 50)],
    ['the race end', T0, null, T0 + 999, W(T0, T0 + 999)],
    ['ten minutes', T0, null, 0, W(T0, T0 + 600000)],
    ['ten minutes past a zero stop', T0, W(5, 0), 0, W(T0, T0 + 600000)],
    ['nothing after the stop', T0 + 60, W(T0 - 100, T0 + 50), T0 + 999, START_AFTER_STOP_ALERT],
  ])('Set start runs to %s', (_, playhead, edited, maxTs, want) => {
    expect(windowFromStart(playhead, edited, maxTs)).toEqual(want);
  });

  it.each([
    ['from the recording start', T0, null, W(0, T0)],
    ['from the edited start', T0, W(T0 - 100, T0 + 50), W(T0 - 100, T0)],
    ['nothing at the start', T0 - 100, W(T0 - 100, T0 + 50), STOP_BEFORE_START_ALERT],
  ])('Set stop runs %s', (_, playhead, edited, want) => {
    expect(windowFromStop(playhead, edited)).toEqual(want);
  });

  it.each([[0, ''], [1, '1 race'], [3, '3 races']])('%i starts read %j', (n, text) => {
    expect(raceCountText(n)).toBe(text);
  });
});

describe('LiveStreamPanel session row', () => {
  beforeEach(() => {
    vi.useFakeTimers({ now: 5_000_000 });
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  function setup() {
    document.body.innerHTML = '<div id="live-stream-container"></div>';
    const h = harness();
    h.store.set('eventId', 'e1');
    const alerts: string[] = [];
    const recalc = vi.spyOn(h.service, 'recalculateCourse').mockResolvedValue();
    new LiveStreamPanel('live-stream-container', {
      store: h.store, streamService: h.service, document, window, alert: (m) => alerts.push(m), console: { log() {}, error() {} },
    });
    showRace(h, tableOf({ '2': track('DEN 2', fixes(60, (t) => ({ north: t, east: 0 }))) }));
    const $ = (id: string) => document.getElementById(id) as HTMLElement;
    const shown = (id: string) => $(id).style.display !== 'none';
    const click = async (id: string) => {
      $(id).click();
      await vi.advanceTimersByTimeAsync(0);
    };
    return { h, alerts, recalc, $, shown, click };
  }

  it('sets a window from the playhead to the race end, saves it, edits it and cancels back to it', async () => {
    const { h, recalc, $, shown, click } = setup();
    expect(shown('ls-session-actions')).toBe(false);
    expect(shown('ls-session-unsave')).toBe(false);
    h.service.seek(T0 + 60000);
    await click('ls-session-setstart');
    expect(h.store.get('sessionWindow')).toEqual(W(T0 + 60000, h.service.maxTs));
    expect(recalc).toHaveBeenCalledTimes(1);
    expect($('ls-session-readout').textContent).toBe('59:00 *');
    expect(shown('ls-session-actions')).toBe(true);

    await click('ls-session-save');
    expect(h.service.loadSessionWindow()).toEqual(W(T0 + 60000, h.service.maxTs));
    expect(recalc).toHaveBeenCalledTimes(1);
    expect($('ls-session-readout').textContent).toBe('59:00');
    expect(shown('ls-session-actions')).toBe(false);
    expect(shown('ls-session-unsave')).toBe(true);

    h.service.seek(T0 + 120000);
    await click('ls-session-setstop');
    expect($('ls-session-readout').textContent).toBe('1:00 *');
    expect(shown('ls-session-actions')).toBe(true);
    expect(shown('ls-session-unsave')).toBe(true);

    await click('ls-session-cancel');
    expect(h.store.get('sessionWindow')).toEqual(W(T0 + 60000, h.service.maxTs));
    expect($('ls-session-readout').textContent).toBe('59:00');

    await click('ls-session-unsave');
    expect(h.service.loadSessionWindow()).toBeNull();
    expect(h.store.get('sessionWindow')).toBeNull();
    expect($('ls-session-readout').textContent).toBe('');
    expect(shown('ls-session-unsave')).toBe(false);
    expect(recalc).toHaveBeenCalledTimes(4);
  });

  it('refuses an inverted window with its alert and leaves the window alone', async () => {
    const { h, alerts, recalc, click } = setup();
    h.service.seek(T0 + 60000);
    await click('ls-session-setstop');
    expect(h.store.get('sessionWindow')).toEqual(W(0, T0 + 60000));
    h.service.seek(T0 + 90000);
    await click('ls-session-setstart');
    expect(alerts).toEqual([START_AFTER_STOP_ALERT]);
    expect(h.store.get('sessionWindow')).toEqual(W(0, T0 + 60000));
    expect(recalc).toHaveBeenCalledTimes(1);
  });

  it('marks race starts once within two seconds and clears them, recalculating each time', async () => {
    const { h, recalc, $, click } = setup();
    expect($('ls-race-count').textContent).toBe('');
    h.service.seek(T0 + 10000);
    await click('ls-race-mark');
    h.service.seek(T0 + 11500);
    await click('ls-race-mark');
    expect($('ls-race-count').textContent).toBe('1 race');
    h.service.seek(T0 + 300000);
    await click('ls-race-mark');
    expect($('ls-race-count').textContent).toBe('2 races');
    expect(recalc).toHaveBeenCalledTimes(3);
    await click('ls-race-clear');
    expect($('ls-race-count').textContent).toBe('');
    expect(h.service.loadRaceStarts()).toEqual([]);
    expect(recalc).toHaveBeenCalledTimes(4);
  });

  it('counts the race starts of the event on screen after another event loads', async () => {
    const { h, $, click } = setup();
    h.service.seek(T0 + 10000);
    await click('ls-race-mark');
    expect($('ls-race-count').textContent).toBe('1 race');
    // Another event, as a load puts it in the state.
    h.service.clearCache(false);
    h.store.set('eventId', 'e2');
    expect($('ls-race-count').textContent).toBe('');
    h.store.set('eventId', 'e1');
    expect($('ls-race-count').textContent).toBe('1 race');
  });

  it('does nothing before a race is loaded, and nothing after Clear Memory: no window, no race start, no gun', async () => {
    document.body.innerHTML = '<div id="live-stream-container"></div>';
    const h = harness();
    const recalc = vi.spyOn(h.service, 'recalculateCourse').mockResolvedValue();
    new LiveStreamPanel('live-stream-container', {
      store: h.store, streamService: h.service, document, window, alert: () => {}, console: { log() {}, error() {} },
    });
    const every = ['ls-session-setstart', 'ls-session-setstop', 'ls-session-save', 'ls-session-unsave', 'ls-race-mark', 'ls-race-clear', 'ls-sync-gun-btn'];
    const clickAll = async () => {
      for (const id of every) document.getElementById(id)!.click();
      await vi.advanceTimersByTimeAsync(0);
    };
    const untouched = () => {
      expect(h.store.get('sessionWindow')).toBeNull();
      expect(h.storage.data.size).toBe(0);
      expect(recalc).not.toHaveBeenCalled();
    };
    const noRace = h.store.get('raceInfo');
    await clickAll();
    untouched();
    expect(h.store.get('raceInfo')).toEqual(noRace);

    showRace(h, tableOf({ '2': track('DEN 2', fixes(60, (t) => ({ north: t, east: 0 }))) }));
    h.service.seek(T0 + 30000);
    h.service.clearCache(true, true);
    const cleared = h.store.get('raceInfo');
    await clickAll();
    untouched();
    expect(h.store.get('raceInfo')).toEqual(cleared);
  });
});
